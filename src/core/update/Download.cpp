/*
 * Fetches one HTTPS address into a caller's device and turns every way the transfer can end into a
 * status with a Czech summary. Download sets up a libcurl handle and runs it in one blocking call,
 * during which libcurl calls back for the TLS context, for arriving data and for progress. The
 * callbacks share one Transfer on Download's stack and stop the transfer through their return
 * values, leaving the reason there. Once libcurl has returned, Download looks at those reasons
 * before the libcurl code, which alone could not tell a file that is too long from a failed write.
 */
#include "update/Download.h"

#include "util/CurlHandle.h"
#include "util/SystemFile.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace ketra::update {

namespace {

using util::CurlHandle;

// What libcurl's callbacks share for one download.
struct Transfer {
    Transfer(QIODevice& device, const DownloadProgress& onProgress, const DownloadRequest& request)
        : out(device)
        , progress(onProgress)
        , caFile(util::PathForOpenSsl(request.caFile))
        , maxBytes(request.maxBytes)
    {
    }

    // The device and the progress function are only referenced, so both must outlive the transfer;
    // the path and the limit are held as members.
    QIODevice& out;
    const DownloadProgress& progress;
    const std::string caFile;
    // Negative means no limit; 0 lets only an empty body through.
    const std::int64_t maxBytes;
    std::int64_t written = 0;
    // At most one of these reasons is set for a transfer, because the callback that sets it also
    // makes libcurl stop.
    bool tooLarge = false;
    bool writeFailed = false;
    bool cancelled = false;
    std::exception_ptr error; // thrown by `progress`, passed on after the transfer
};

// Returning a count other than the one offered makes libcurl end with CURLE_WRITE_ERROR. The limit
// is tested before writing, so a block that would pass it is dropped whole: with maxBytes 4096 and
// 4000 written, a block of 96 is taken and one of 97 is refused. The device thus never gets more
// than maxBytes.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userp)
{
    auto* t = static_cast<Transfer*>(userp);
    const auto bytes = static_cast<std::int64_t>(size * count);
    if (t->maxBytes >= 0 && t->written + bytes > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (t->out.write(data, bytes) != bytes) {
        t->writeFailed = true;
        return 0;
    }
    t->written += bytes;
    return size * count;
}

// A non-zero return makes libcurl abort the transfer. libcurl gives the expected total first,
// DownloadProgress takes the received count first, hence the swap; the two upload counters are
// ignored.
int ProgressCallback(void* userp, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(userp);
    // No exception may cross libcurl's C frames.
    try {
        // An empty function is allowed and simply never cancels.
        if (t->progress && !t->progress(received, total)) {
            t->cancelled = true;
            return 1;
        }
    } catch (...) {
        t->error = std::current_exception();
        return 1;
    }
    return 0;
}

// The certificates of the extra CA file, trusted next to the system's roots that
// libcurl has loaded.
CURLcode SslContextCallback(CURL*, void* sslctx, void* userp)
{
    const auto* t = static_cast<const Transfer*>(userp);
    // Loading adds to the context's store rather than replacing it. A file that cannot be loaded
    // fails the connection instead of going on with the system's roots alone.
    if (!t->caFile.empty()
        && X509_STORE_load_file(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx)), t->caFile.c_str())
            != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

QString ErrorText(CURLcode rc, const char* errorBuffer)
{
    QString text = QString::fromUtf8(curl_easy_strerror(rc));
    // The buffer stays empty when libcurl has no detail beyond the general text for the code.
    if (*errorBuffer)
        text += QStringLiteral(": ") + QString::fromUtf8(errorBuffer);
    return text;
}

DownloadResult Failure(CURLcode rc, const char* errorBuffer, long httpStatus = 0)
{
    return { DownloadStatus::Failed, DownloadFailureSummary(rc, httpStatus), ErrorText(rc, errorBuffer) };
}

long Seconds(std::chrono::milliseconds ms)
{
    // Rounds up to whole seconds, as libcurl's stall time has no finer unit: 1500 ms gives 2,
    // 60000 ms gives 60. The minimum of 1 matters because 0 would switch the stall check off.
    return static_cast<long>(std::max<long long>(1, (ms.count() + 999) / 1000));
}

} // namespace

QString DownloadFailureSummary(int code, long httpStatus)
{
    switch (static_cast<CURLcode>(code)) {
    case CURLE_HTTP_RETURNED_ERROR:
        if (httpStatus == 404)
            return QStringLiteral("soubor na serveru není, HTTP 404");
        return QStringLiteral("server odpověděl chybou HTTP %1").arg(httpStatus);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("adresu serveru nelze najít");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("server nepřijímá spojení");
    case CURLE_OPERATION_TIMEDOUT: // also a transfer that stalled
        return QStringLiteral("server neodpovídá");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
        return QStringLiteral("certifikát serveru nelze ověřit");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("zabezpečené spojení se serverem nelze navázat");
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The last reply was a redirect, say 302, so it was the redirect's target that had the
        // refused scheme and not the address first asked for.
        if (httpStatus >= 300 && httpStatus < 400)
            return QStringLiteral("server přesměrovává na adresu bez https");
        return QStringLiteral("adresa serveru není adresa https");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("adresa serveru není platná");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("server přesměrovává příliš mnohokrát");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("spojení se serverem bylo přerušeno");
    case CURLE_WRITE_ERROR:
        return QStringLiteral("stažená data nelze zapsat");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("nedostatek paměti");
    // The bare number keeps an unlisted code identifiable in the user's log line.
    default:
        return QStringLiteral("přenos se nezdařil, chyba %1").arg(code);
    }
}

DownloadResult Download(const DownloadRequest& request, QIODevice& out, const DownloadProgress& progress)
{
    util::CurlGlobalInit();
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return { DownloadStatus::Failed, DownloadFailureSummary(CURLE_OUT_OF_MEMORY, 0),
            QStringLiteral("libcurl: out of memory") };
    CURL* c = handle.get();
    Transfer t(out, progress, request);
    const QByteArray url = request.url.toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CURLcode rc = CURLE_OK;
    // Keeps the first failure; later options are still set but cannot overwrite it.
    auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK)
            rc = r;
    };
    set(curl_easy_setopt(c, CURLOPT_URL, url.constData()));
    set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    // HTTPS only, also after a redirect: what runs later must not travel in the clear.
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L));
    // A reply of 400 or more is a failure, not a file.
    set(curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L));
    // TLS as for mail: at least 1.2, the chain and the name always checked.
    set(curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
    // The extra CA file goes into this connection's store only; a shared cached
    // store would carry it over to unrelated connections.
    set(curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    set(util::UseSystemRoots(c));
    set(curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback));
    set(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t));
    set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count())));
    set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, Seconds(request.timeouts.stall)));
    set(curl_easy_setopt(c, CURLOPT_USERAGENT, "Ketra Mail"));
    set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback));
    set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ProgressCallback));
    set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t));
    // One refused option is enough to give up before anything is sent, since it could be one of
    // the protocol or certificate checks.
    if (rc != CURLE_OK)
        return { DownloadStatus::Failed, DownloadFailureSummary(rc, 0),
            QStringLiteral("libcurl: ") + ErrorText(rc, errorBuffer) };

    rc = curl_easy_perform(c);
    long httpStatus = 0;
    // Stays 0 when no reply arrived, and must be read before the handle is closed.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &httpStatus);
    // Closed while errorBuffer and t, which the handle points to, still exist, and before an
    // exception may leave the function.
    handle.reset();
    if (t.error)
        std::rethrow_exception(t.error);
    if (rc == CURLE_OK)
        return { DownloadStatus::Complete, {}, {} };
    // From here on rc is a failure; the callbacks' own reasons come first because libcurl reports
    // only that a callback stopped it.
    if (t.cancelled)
        return { DownloadStatus::Cancelled, QStringLiteral("přerušeno uživatelem"), {} };
    if (t.tooLarge) {
        // Summary and error are the same text, so ProgramUpdate::LogFailure would not show it
        // twice.
        const QString longer = QStringLiteral("delší než %1 bajtů").arg(request.maxBytes);
        return { DownloadStatus::TooLarge, longer, longer };
    }
    // The device knows why the write failed, libcurl does not, so its error text is used.
    if (t.writeFailed)
        return { DownloadStatus::Failed, DownloadFailureSummary(CURLE_WRITE_ERROR, 0), out.errorString() };
    return Failure(rc, errorBuffer, httpStatus);
}

} // namespace ketra::update
