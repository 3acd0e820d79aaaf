/*
 * Connects the end-to-end tests to real mail servers and reads delivered messages back with GMime.
 * RigEnvironment fills the static rig and rigProblem before the first test runs, and E2e::SetUp
 * consults them before every test, so a start that failed is reported there and not met later as a
 * null pointer. SetUp then points the settings at the servers and at fresh directories.
 * ParseMessage turns a stored message file into plain Qt values, with CollectPart called back for
 * the parts of the message.
 */
#include "E2eFixture.h"

#include "util/RegistryStore.h"

#include "BuildConfig.h"

#include <gmime/gmime.h>

#include <unistd.h>

MailRigClient* E2e::rig = nullptr;
QString E2e::rigProblem;

namespace {

// The servers start once for the whole program and stop at its end.
class RigEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Returning here leaves rig null. E2e::SetUp makes the same test and skips, so no test
        // body reaches the null pointer.
        if (geteuid() != 0) {
            E2e::rigProblem = QStringLiteral("the mail servers need root");
            return;
        }
        g_mime_init();
        // The build gives the rig's script in the environment.
        E2e::rig = new MailRigClient(qEnvironmentVariable("KETRA_RIG"));
        // The build's fixed recipient has a mailbox too, for ketra-cli.
        E2e::rigProblem = E2e::rig->Start(
            QDir::tempPath() + QStringLiteral("/ketra-e2e-rig-") + QString::number(getpid()),
            { Practice, DataBox, QString::fromUtf8(ketra::build::DataAddress) });
        // For ketra-cli; the exchanges of this process are given it directly.
        if (E2e::rigProblem.isEmpty())
            qputenv("KETRA_CA_FILE", QFile::encodeName(E2e::rig->caFile));
    }
    void TearDown() override
    {
        // Also right when the start was given up early, because deleting a null pointer does
        // nothing.
        delete E2e::rig;
        E2e::rig = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const rigEnvironment
    = ::testing::AddGlobalTestEnvironment(new RigEnvironment);

} // namespace

void E2e::SetUp()
{
    // Without root the test is skipped, while a start that failed as root fails the test in the
    // next check. GoogleTest does not run the body after either outcome.
    if (geteuid() != 0)
        GTEST_SKIP() << rigProblem.toStdString();
    ASSERT_TRUE(rigProblem.isEmpty()) << rigProblem.toStdString();
    ASSERT_TRUE(tmp.isValid());
    // The same store for this process and, through its environment, for ketra-cli.
    const QString store = tmp.filePath(QStringLiteral("registry.ini"));
    ketra::util::SetRegistryStoreFile(store);
    qputenv("KETRA_REGISTRY", QFile::encodeName(store));
    // The mailboxes outlive a test, so messages left by the previous one would spoil the counts.
    rig->Empty(Practice);
    rig->Empty(DataBox);
    appDir = Dir(QStringLiteral("app"));
    exportDir = Dir(QStringLiteral("export"));
    importDir = Dir(QStringLiteral("import"));
    setup.Jmeno = QStringLiteral("MUDr. Jana Nováková");
    setup.Username = Practice;
    setup.Password = rig->password;
    setup.Host = rig->host;
    setup.SMTP = rig->smtpPort;
    setup.POP3 = rig->pop3Port;
    setup.Adr = exportDir;
    setup.AdrImp = importDir;
    setup.LogView = true;
    setup.LogFileName = QStringLiteral("Ketramail.log");
    setup.SMTPpovolit = true;
    setup.POPpovolit = true;
}

namespace {

void CollectPart(GMimeObject*, GMimeObject* part, gpointer data)
{
    auto* out = static_cast<ParsedMessage*>(data);
    // The walk also visits multipart containers, which have no content of their own to write out.
    if (!GMIME_IS_PART(part))
        return;
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), mem);
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    // Copies the decoded bytes, which belong to the memory stream and are freed with it below.
    const QByteArray content(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
    g_object_unref(mem);
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    if (name)
        out->attachments.append({ QString::fromUtf8(name), content });
    else
        out->body += QString::fromUtf8(content);
}

} // namespace

ParsedMessage ParseMessage(const QString& path)
{
    ParsedMessage parsed;
    GMimeStream* stream = g_mime_stream_file_open(QFile::encodeName(path).constData(), "r", nullptr);
    if (!stream)
        return parsed;
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message) {
        parsed.subject = QString::fromUtf8(g_mime_message_get_subject(message));
        // FALSE asks for readable text instead of the encoded header form. The returned string
        // belongs to the caller, hence the g_free.
        char* to = internet_address_list_to_string(g_mime_message_get_to(message), nullptr, FALSE);
        parsed.to = QString::fromUtf8(to);
        g_free(to);
        g_mime_message_foreach(message, CollectPart, &parsed);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return parsed;
}
