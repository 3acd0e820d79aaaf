#include "util/PasswordKeyring.h"

#include "util/Secret.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>
#include <optional>

namespace ketra::util {

namespace {

// The entries' service name: what the desktop's keyring manager shows.
const QString Service = QStringLiteral("Ketra Mail");
const QString SecretsName = QStringLiteral("org.freedesktop.secrets");
// QtKeychain talks to KWallet directly on a KDE desktop whose wallet does not
// offer the Secret Service.
const QStringList KeyringNames = { SecretsName, QStringLiteral("org.kde.kwalletd5") };

// One job's answer, handed from the keyring's thread to the caller.
struct Pending {
    QMutex mutex;
    QWaitCondition done;
    std::optional<PasswordKeyring::Result> result;

    void Finish(PasswordKeyring::Result r)
    {
        const QMutexLocker lock(&mutex);
        result = std::move(r);
        done.wakeAll();
    }
};

QString Seconds(int ms)
{
    return QString::number((ms + 999) / 1000);
}

class SecretServiceKeyring final : public PasswordKeyring {
public:
    explicit SecretServiceKeyring(int timeoutMs)
        : timeoutMs_(timeoutMs)
        , thread_(new QThread)
        , context_(new QObject)
    {
        thread_->setObjectName(QStringLiteral("keyring"));
        context_->moveToThread(thread_);
        thread_->start();
    }

    ~SecretServiceKeyring() override
    {
        context_->deleteLater(); // on its thread, as that thread ends
        thread_->quit();
        if (thread_->wait(timeoutMs_))
            delete thread_;
        // Otherwise a job hangs in the keyring's library: the thread is left to
        // the end of the process rather than destroyed while it runs.
    }

    bool Available() override
    {
        const QMutexLocker lock(&availableMutex_);
        if (!available_) {
            const auto answer = OnThread(
                [this](const std::shared_ptr<Pending>& pending) {
                    Result r;
                    r.outcome = Answers() ? Outcome::Done : Outcome::Unavailable;
                    pending->Finish(r);
                },
                Outcome::Unavailable);
            available_ = answer.outcome == Outcome::Done;
        }
        return *available_;
    }

    Result Read(const QString& name) override
    {
        return Job([name, timeout = timeoutMs_](const std::shared_ptr<Pending>& pending) {
            auto* job = new QKeychain::ReadPasswordJob(Service);
            job->setKey(name);
            QObject::connect(job, &QKeychain::Job::finished, [pending, timeout](QKeychain::Job* finished) {
                Result r = ResultOf(*finished, timeout);
                if (r.outcome == Outcome::Done)
                    r.secret = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
                pending->Finish(std::move(r));
            });
            job->start();
        });
    }

    Result Write(const QString& name, const QString& secret) override
    {
        // A copy of its own, overwritten once handed over, so that the caller's
        // stays the only one and its holder can overwrite it.
        auto own = std::make_shared<QString>(secret.constData(), secret.size());
        return Job([name, own, timeout = timeoutMs_](const std::shared_ptr<Pending>& pending) {
            auto* job = new QKeychain::WritePasswordJob(Service);
            job->setKey(name);
            job->setTextData(*own);
            WipeSecret(*own);
            QObject::connect(job, &QKeychain::Job::finished, [pending, timeout](QKeychain::Job* finished) {
                pending->Finish(ResultOf(*finished, timeout));
            });
            job->start();
        });
    }

private:
    using Work = std::function<void(const std::shared_ptr<Pending>&)>;

    Result Job(const Work& work)
    {
        if (!Available()) {
            Result r;
            r.reason = NoAnswerText();
            return r;
        }
        return OnThread(work, Outcome::Refused);
    }

    // Runs `work` on the keyring's thread and waits for the result it hands back;
    // `late` when none comes in time. The job goes on and frees itself when it
    // ends; its late answer is dropped with `pending`.
    Result OnThread(const Work& work, Outcome late)
    {
        auto pending = std::make_shared<Pending>();
        QMetaObject::invokeMethod(
            context_, [work, pending] { work(pending); }, Qt::QueuedConnection);
        const QMutexLocker lock(&pending->mutex);
        const QDeadlineTimer deadline(timeoutMs_);
        while (!pending->result) {
            if (!pending->done.wait(&pending->mutex, deadline))
                break;
        }
        if (pending->result)
            return std::move(*pending->result); // the caller's secret is then the only copy
        Result r;
        r.outcome = late;
        r.reason = late == Outcome::Unavailable
            ? NoAnswerText()
            : QStringLiteral("klíčenka neodpověděla do %1 s").arg(Seconds(timeoutMs_));
        return r;
    }

    QString NoAnswerText() const { return QStringLiteral("klíčenka prostředí (Secret Service) neodpovídá"); }

    // On the keyring's thread: whether the session bus has a keyring on it that
    // answers a ping in time.
    bool Answers() const
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        for (const QString& name : KeyringNames) {
            QDBusMessage ping = QDBusMessage::createMethodCall(name, QStringLiteral("/"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            // Not started on demand: a keyring that the session did not start
            // would be a locked one, or one that asks for a new password.
            ping.setAutoStartService(false);
            if (bus.call(ping, QDBus::Block, timeoutMs_).type() == QDBusMessage::ReplyMessage)
                return true;
        }
        return false;
    }

    // On the keyring's thread: whether the Secret Service's default collection
    // is locked (a lookup there finds nothing rather than failing).
    static bool DefaultCollectionLocked(int timeoutMs)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(SecretsName,
            QStringLiteral("/org/freedesktop/secrets/aliases/default"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        get.setAutoStartService(false);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        return reply.arguments().front().value<QDBusVariant>().variant().toBool();
    }

    // On the keyring's thread: what a finished job came to.
    static Result ResultOf(const QKeychain::Job& job, int timeoutMs)
    {
        Result r;
        switch (job.error()) {
        case QKeychain::NoError:
            r.outcome = Outcome::Done;
            return r;
        case QKeychain::EntryNotFound:
            if (DefaultCollectionLocked(timeoutMs)) {
                r.outcome = Outcome::Refused;
                r.reason = QStringLiteral("klíčenka je zamčená");
            } else {
                r.outcome = Outcome::NotFound;
            }
            return r;
        case QKeychain::NoBackendAvailable:
            r.outcome = Outcome::Unavailable;
            r.reason = QStringLiteral("klíčenka prostředí není k dispozici");
            r.detail = job.errorString();
            return r;
        case QKeychain::AccessDeniedByUser:
        case QKeychain::AccessDenied:
            r.outcome = Outcome::Refused;
            r.reason = QStringLiteral("klíčenka odepřela přístup");
            r.detail = job.errorString();
            return r;
        default:
            r.outcome = Outcome::Refused;
            r.reason = QStringLiteral("klíčenka ohlásila chybu");
            r.detail = job.errorString();
            return r;
        }
    }

    const int timeoutMs_;
    QThread* thread_;
    QObject* context_;
    QMutex availableMutex_;
    std::optional<bool> available_;
};

} // namespace

std::unique_ptr<PasswordKeyring> MakeSecretServiceKeyring(int timeoutMs)
{
    return std::make_unique<SecretServiceKeyring>(timeoutMs);
}

} // namespace ketra::util
