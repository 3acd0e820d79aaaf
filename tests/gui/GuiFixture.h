#pragma once

#include "app/MessageBox.h"
#include "app/Modals.h"
#include "app/mailprj.h"

#include "BoxRecorder.h"
#include "StoreFixture.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The modal windows answered in code: each call is counted, and the answers
// come from what the test set.
class ScriptedModals : public ketra::gui::WindowModals {
public:
    bool EditSettings(QWidget*, ketra::settings::TKetraMailSetup& setup, const QString&) override
    {
        ++settingsOpened;
        if (editSettings)
            return editSettings(setup);
        return false;
    }
    std::optional<QString> AskPassword(QWidget*) override
    {
        ++passwordAsked;
        return password;
    }
    void ViewFile(QWidget*, const QString& dir, std::uint8_t codePage,
        const std::function<ketra::gui::TfrmViewFiles::Source()>&) override
    {
        ++viewerOpened;
        viewedDir = dir;
        viewedCodePage = codePage;
        if (whileViewing)
            whileViewing();
    }
    void RaiseViewer() override { ++viewerRaised; }
    void About(QWidget*, const QString& version) override { aboutVersion = version; }

    std::function<bool(ketra::settings::TKetraMailSetup&)> editSettings;
    std::optional<QString> password;
    int settingsOpened = 0;
    int passwordAsked = 0;
    int viewerOpened = 0;
    int viewerRaised = 0;
    std::function<void()> whileViewing; // while the viewer is open
    QString viewedDir;
    int viewedCodePage = -1;
    QString aboutVersion;
};

// A fresh settings store, program directory and message boxes answered in code per test;
// the window is made by Make() with scripted modals, a tray as the test says and
// a "Ukončit" that only counts.
class GuiFixture : public StoreFixture, public BoxRecorder {
public:
    void SetUp() override
    {
        StoreFixture::SetUp();
        appDir = dir.filePath(QStringLiteral("app"));
        QDir().mkpath(appDir);
        modals = std::make_shared<ScriptedModals>();
    }
    void TearDown() override
    {
        window.reset();
        StoreFixture::TearDown();
    }

    ketra::gui::TfrKetraMail& Make(ketra::exchange::Switches switches = {})
    {
        ketra::gui::WindowOptions options;
        options.switches = switches;
        options.appDir = appDir;
        options.dataAddress = QStringLiteral("data@ketra.test");
        options.defaultMailHost = QStringLiteral("mail.ketra.test");
        options.trayAvailable = [this] { return trayAvailable; };
        options.quitNow = [this] { ++quitCalls; };
        options.modals = modals;
        window = std::make_unique<ketra::gui::TfrKetraMail>(options);
        return *window;
    }

    QString appDir;
    std::shared_ptr<ScriptedModals> modals;
    bool trayAvailable = true;
    int quitCalls = 0;
    int exchangesFinished = 0;
    std::unique_ptr<ketra::gui::TfrKetraMail> window;
};
