/*
 * Encrypts and decrypts byte arrays with the Windows data protection API and turns Windows error
 * codes into readable text. Both directions wrap their inputs without copying, let the API
 * allocate the result in an OutputBlob and return a copy of it; on failure they return nothing and
 * put the system's message into `error`.
 */
#include "util/Dpapi.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dpapi.h>

#include <string>

namespace ketra::util {

namespace {

// DATA_BLOB wants a pointer it may write through; the API only reads input blobs.
DATA_BLOB InputBlob(const QByteArray& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    // The blob only borrows the bytes, so the array must outlive the API call and stay unchanged
    // during it.
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return blob;
}

// Frees what the API allocated for an output blob, overwritten first when it
// held a secret.
class OutputBlob {
public:
    explicit OutputBlob(bool secret)
        : secret_(secret)
    {
    }
    ~OutputBlob()
    {
        // Still null when the call failed, and then there is nothing to free. Wiping has to come
        // before LocalFree, after which the memory is no longer ours.
        if (!blob.pbData)
            return;
        if (secret_)
            SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    // A copy would free the same memory twice.
    OutputBlob(const OutputBlob&) = delete;
    OutputBlob& operator=(const OutputBlob&) = delete;

    QByteArray Bytes() const
    {
        // A deep copy, since the API's buffer goes when the OutputBlob does.
        return QByteArray(reinterpret_cast<const char*>(blob.pbData), static_cast<qsizetype>(blob.cbData));
    }

    DATA_BLOB blob { 0, nullptr };

private:
    bool secret_;
};

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

QString WindowsErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own memory in `buffer`, hence the
    // cast of the address. IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no
    // arguments for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed();
    if (buffer)
        LocalFree(buffer);
    // The full stop goes because the number follows: "Access is denied." for code 5 becomes
    // "Access is denied (5)". A code without a message gives "error 5".
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // HRESULTs (the cryptographic ones among them) read better in hexadecimal.
    const QString number
        = code > 0xFFFF ? QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')) : QString::number(code);
    return text.isEmpty() ? QStringLiteral("error %1").arg(number)
                          : text + QStringLiteral(" (%1)").arg(number);
}

std::optional<QByteArray> DpapiProtect(
    const QByteArray& plain, const QByteArray& entropy, const QString& description, QString* error)
{
    DATA_BLOB in = InputBlob(plain);
    DATA_BLOB salt = InputBlob(entropy);
    OutputBlob out(false);
    const std::wstring descr = description.toStdWString();
    // UI_FORBIDDEN makes the call fail where it would otherwise have to prompt the user.
    if (!CryptProtectData(
            &in, descr.c_str(), &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        SetError(error, WindowsErrorText(GetLastError()));
        return std::nullopt;
    }
    return out.Bytes();
}

std::optional<QByteArray> DpapiUnprotect(const QByteArray& blob, const QByteArray& entropy, QString* error)
{
    DATA_BLOB in = InputBlob(blob);
    DATA_BLOB salt = InputBlob(entropy);
    OutputBlob out(true);
    // Succeeds only with the same entropy that DpapiProtect was given. The stored description is
    // not asked for, so there is no string to free.
    if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        SetError(error, WindowsErrorText(GetLastError()));
        return std::nullopt;
    }
    return out.Bytes();
}

} // namespace ketra::util
