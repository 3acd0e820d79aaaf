#pragma once

#include "exchange/ExchangeUi.h"
#include "exchange/MailView.h"
#include "mail/MailSession.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Shows the exchange as a list of events in the order they happened. Only the
// tray may be set from two threads at once (the window's restore and a receive).
class RecordingUi : public ketra::exchange::ExchangeUi {
public:
    QStringList events;
    QStringList logPane;
    QString statusLine, errorLine, title, trayHint;
    int trayImage = -1;
    bool progressShown = false;
    bool windowVisible = true;
    bool answer = true; // to every question
    std::optional<QString> password; // what the password window gives
    std::function<bool(ketra::settings::TKetraMailSetup&)> settingsDialog;
    std::function<void()> onViewFile;
    std::function<void()> onQuestion; // inside the question box
    QStringList batchLines; // SetBatchLine, in order
    QList<QPair<std::int32_t, std::int32_t>> newResults; // NewResults(count, total)
    int defaultNoQuestions = 0;
    std::function<void()> onPassword; // inside the password window
    ketra::exchange::MailLines view;

    void SetLog(const QString& text) override
    {
        logPane << text;
        events << QStringLiteral("log:") + text;
    }
    void SetWndStatus(const QString& text) override
    {
        statusLine = text;
        title = text;
    }
    void SetErrStatus(const QString& text) override
    {
        errorLine = text;
        events << QStringLiteral("error:") + text;
    }
    void Beep() override { events << QStringLiteral("beep"); }
    int MailLineCount() const override { return view.LineCount(); }
    void InsertMailLine(int position, const QString& line) override { view.InsertLine(position, line); }

    void ClearLog() override
    {
        logPane.clear();
        events << QStringLiteral("clear");
    }
    void ShowProgress() override
    {
        progressShown = true;
        events << QStringLiteral("show");
    }
    void HideProgress() override
    {
        progressShown = false;
        events << QStringLiteral("hide");
    }
    void SetStatusLine(const QString& text) override
    {
        statusLine = text;
        events << QStringLiteral("status:") + text;
    }
    bool WindowVisible() const override { return windowVisible; }
    void BringToFront() override { events << QStringLiteral("front"); }
    void SetTray(const QString& hint, int image) override
    {
        // Between working out the tray and showing it, let the other thread run:
        // that is where a window and a receive setting it at once go wrong.
        std::this_thread::yield();
        const std::lock_guard lock(trayLock);
        trayHint = hint;
        trayImage = image;
    }
    void Notice(ketra::exchange::NoticeIcon icon, const QString& caption, const QString& text) override
    {
        const char* kind = icon == ketra::exchange::NoticeIcon::Error ? "error"
            : icon == ketra::exchange::NoticeIcon::Warning            ? "warning"
                                                                      : "plain";
        events << QStringLiteral("notice:%1:%2:%3").arg(QLatin1String(kind), caption, text);
    }
    void SetBatchLine(const QString& text) override { batchLines << text; }
    void NewResults(std::int32_t count, std::int32_t total) override
    {
        newResults << qMakePair(count, total);
    }
    bool QuestionDefaultNo(const QString& caption, const QString& text) override
    {
        ++defaultNoQuestions;
        return Question(caption, text);
    }
    bool Question(const QString& caption, const QString& text) override
    {
        events << QStringLiteral("question:%1:%2").arg(caption, text);
        if (onQuestion)
            onQuestion();
        return answer;
    }
    void ViewFile(const QString& importDir, std::uint8_t codePage) override
    {
        events << QStringLiteral("viewer:%1:%2").arg(importDir).arg(codePage);
        if (onViewFile)
            onViewFile();
    }
    bool EditSettings(ketra::settings::TKetraMailSetup& setup) override
    {
        events << QStringLiteral("settings");
        return settingsDialog ? settingsDialog(setup) : false;
    }
    std::optional<QString> AskPassword() override
    {
        events << QStringLiteral("password");
        if (onPassword)
            onPassword();
        return password;
    }
    QStringList MailViewLines() const override { return view.Lines(); }
    void RemoveMailLinesFrom(int position) override { view.RemoveLinesFrom(position); }
    void LoadMailLines(const QStringList& lines) override { view.LoadLines(lines); }
    bool MailViewChanged() const override { return view.Changed(); }

    // The events that start with `prefix`, without it.
    QStringList Events(const QString& prefix) const
    {
        QStringList out;
        for (const QString& e : events) {
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        }
        return out;
    }

private:
    std::mutex trayLock;
};

// One message as the exchange handed it to the session.
struct SentMessage {
    QString host, fromName, fromAddress, user, password, subject, body;
    std::int32_t port = 0;
    QStringList attachments;
    bool attachmentsReadable = true; // every file existed when it was sent
};

// A mail session that sends nowhere: it records each message, and each send
// succeeds, fails or throws as the test scripts it. A receive runs a script.
class ScriptedMail : public ketra::mail::MailSession {
public:
    enum class Outcome { Sent, Failed, Throws };

    std::vector<SentMessage> sent;
    std::vector<Outcome> outcomes; // per send, in order; Sent when it runs out
    std::function<void()> duringSend; // called inside each SendEmail
    std::function<std::int32_t()> receive; // returns ReceivedCount
    std::set<QString> notRead; // attachments the session pretends it could not read ("/" paths)
    QStringList recipients;
    std::optional<bool> memoLog;
    bool lastDeleteFlag = true;
    QString popDir, popHost, popUser, popPassword;
    std::int32_t popPort = 0;
    int receives = 0;

    void SetHost(const QString& v) override { host = v; }
    void SetPortSMTP(std::int32_t v) override { portSmtp = v; }
    void SetPortPOP(std::int32_t v) override { popPort = v; }
    void SetSubject(const QString& v) override { subject = v; }
    void SetBody(const QString& v) override { body = v; }
    void SetEmailFrom(const QString& name, const QString& address) override
    {
        fromName = name;
        fromAddress = address;
    }
    void SetEmailTo(const QString& v) override { recipients << v; }
    void SetUserName(const QString& v) override { user = v; }
    void SetPassword(const QString& v) override { password = v; }
    void SetPopDir(const QString& v) override { popDir = v; }
    void SetMemoLog(bool on) override { memoLog = on; }
    void AddAttachment(const QString& path, std::optional<ketra::util::FileIdentity> scan) override
    {
        attachments << path;
        if (scan)
            scanned[path] = *scan;
    }
    void ClearAttachment() override { attachments.clear(); }
    void SetSendOK(bool ok) override { sendOk = ok; }
    bool SendOK() const override { return sendOk; }
    // The server refused the account at the last send or receive.
    bool LoginRefused() const override { return loginRefused; }
    bool loginRefused = false;

    bool SendEmail() override
    {
        SentMessage m { host, fromName, fromAddress, user, password, subject, body, portSmtp, attachments,
            true };
        for (const QString& path : attachments)
            m.attachmentsReadable = m.attachmentsReadable && QFile::exists(path);
        sent.push_back(m);
        identities.clear();
        for (const QString& path : attachments) {
            if (notRead.count(QDir::fromNativeSeparators(path)))
                continue;
            if (const auto id = ketra::util::IdentityOf(path))
                identities[path] = *id;
        }
        if (duringSend)
            duringSend();
        const Outcome o = sent.size() <= outcomes.size() ? outcomes[sent.size() - 1] : Outcome::Sent;
        if (o == Outcome::Throws)
            throw std::runtime_error("scripted failure");
        sendOk = o == Outcome::Sent;
        return true;
    }

    std::optional<ketra::util::FileIdentity> SentIdentity(const QString& path) const override
    {
        const auto it = identities.find(path);
        return it == identities.end() ? std::nullopt : std::optional(it->second);
    }

    bool ReceiveEmail(bool deleteOnServer) override
    {
        ++receives;
        lastDeleteFlag = deleteOnServer;
        popHost = host;
        popUser = user;
        popPassword = password;
        count = receive ? receive() : 0;
        return count >= 0;
    }
    std::int32_t ReceivedCount() const override { return count; }

    // The number of attachments of each message sent.
    std::vector<int> BatchSizes() const
    {
        std::vector<int> sizes;
        for (const SentMessage& m : sent)
            sizes.push_back(static_cast<int>(m.attachments.size()));
        return sizes;
    }

    QStringList attachments;
    std::map<QString, ketra::util::FileIdentity> scanned; // what the export scan gave with each attachment

private:
    QString host, fromName, fromAddress, user, password, subject, body;
    std::int32_t portSmtp = 0;
    bool sendOk = false;
    std::int32_t count = 0;
    std::map<QString, ketra::util::FileIdentity> identities; // of the last send
};
