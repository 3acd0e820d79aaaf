#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class QIODevice;

// One HTTPS download with libcurl, checked as the mail session's connections are:
// the server's certificate chain and host name always verified, TLS 1.2 at least.
namespace ketra::update {

// Finite waits; the whole download has none, so a large installer on a slow line
// goes on as long as it moves (the user may cancel).
struct DownloadTimeouts {
    // TCP connection and TLS handshake.
    std::chrono::milliseconds connect { 30'000 };
    // A pause in which nothing arrives.
    std::chrono::milliseconds stall { 60'000 };
};

struct DownloadRequest {
    QString url; // https only; a redirect is followed only to another https address
    QString caFile; // PEM file trusted beside the system's roots; empty: none
    DownloadTimeouts timeouts;
    std::int64_t maxBytes = -1; // more than this fails the download; -1: no limit
};

enum class DownloadStatus {
    Complete,
    Failed,
    Cancelled, // by the progress callback
    TooLarge // stopped at the first byte beyond maxBytes
};

struct DownloadResult {
    DownloadStatus status = DownloadStatus::Failed;
    // Why, when not complete, in Czech for the user's log line ("server odpověděl
    // chybou HTTP 404").
    QString summary;
    // The same as the transfer library (or the file) said it, in its own words
    // and language: for the protocol log and debug mode only.
    QString error;

    explicit operator bool() const { return status == DownloadStatus::Complete; }
};

// Called with the bytes received and expected (0 while unknown); returns false to
// cancel the download.
using DownloadProgress = std::function<bool(std::int64_t received, std::int64_t total)>;

// The Czech summary of a transfer that failed with libcurl's `code` (a CURLcode)
// after the HTTP status `httpStatus` (0: none arrived).
QString DownloadFailureSummary(int code, long httpStatus);

// Fetches `request.url` into `out`, which is open for writing. Complete means every
// byte of a successful reply (HTTP status below 400) was written; anything else
// leaves `out` holding part of it, for the caller to throw away. Failures are
// results, never exceptions; what `progress` throws passes to the caller once the
// transfer has stopped.
[[nodiscard]] DownloadResult Download(
    const DownloadRequest& request, QIODevice& out, const DownloadProgress& progress);

} // namespace ketra::update
