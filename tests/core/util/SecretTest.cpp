#include "util/Secret.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using ketra::util::OverwriteShared;
using ketra::util::ReplaceSecret;
using ketra::util::WipeSecret;

TEST(Secret, WipingOverwritesTheCharactersWhereTheyLie)
{
    QString held = QStringLiteral("staré heslo").toUpper(); // its own characters, not a literal's
    const char16_t* where = reinterpret_cast<const char16_t*>(held.constData());
    const qsizetype length = held.size();
    WipeSecret(held);
    EXPECT_TRUE(held.isEmpty());
    // The string still owns the buffer it emptied.
    for (qsizetype i = 0; i < length; ++i)
        EXPECT_EQ(where[i], u'\0') << i;

    ReplaceSecret(held, QStringLiteral("nové"));
    EXPECT_EQ(held, QStringLiteral("nové"));

    QByteArray key = QByteArray("klic").toUpper();
    const char* bytes = key.constData();
    WipeSecret(key);
    EXPECT_TRUE(key.isEmpty());
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_EQ(bytes[i], '\0') << i;
}

TEST(Secret, OverwritingSharedCharactersReachesEveryHolder)
{
    QString held = QStringLiteral("heslo").toUpper();
    const QString other = held; // as a widget's text() shares its own
    OverwriteShared(held);
    EXPECT_EQ(other, QString(5, QChar()));
    EXPECT_EQ(held, other);
    OverwriteShared(QString()); // nothing to overwrite, and no write to shared empty data
    // A literal's characters lie in read-only memory: writing there would crash.
    const QString literal = QStringLiteral("demo");
    OverwriteShared(literal);
    EXPECT_EQ(literal, QStringLiteral("demo"));
}

TEST(Secret, ASharedCopyIsLeftToItsLastHolder)
{
    QString held = QStringLiteral("heslo").toUpper();
    const QString other = held; // shares the characters
    WipeSecret(held);
    EXPECT_TRUE(held.isEmpty());
    EXPECT_EQ(other, QStringLiteral("HESLO")); // never changed behind its back
    std::string plain = "heslo";
    WipeSecret(plain);
    EXPECT_TRUE(plain.empty());
}

// Windows writes no core file of its own accord: nothing to turn off there.
#ifdef __linux__
TEST(Secret, CoreDumpsAreOffAfterwards)
{
    // In a child, so that this test program keeps its own settings.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool done = ketra::util::DisableCoreDumps();
        rlimit limit {};
        getrlimit(RLIMIT_CORE, &limit);
        _exit(done && limit.rlim_cur == 0 && limit.rlim_max == 0 && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
