#pragma once

#include "app/MessageBox.h"

#include <QString>

#include <deque>
#include <vector>

// One message box as the program showed it.
struct ShownBox {
    ketra::gui::MessageBox::Icon icon;
    QString caption;
    QString text;
    ketra::gui::MessageBox::Buttons buttons;
};

// For as long as it lives, every message box of the program is recorded and
// answered in code instead of on the screen: with the next of `boxAnswers`, or
// OK/Yes when none are left.
class BoxRecorder {
public:
    BoxRecorder()
    {
        ketra::gui::MessageBox::SetHandler([this](ketra::gui::MessageBox::Icon icon, const QString& caption,
                                               const QString& text, ketra::gui::MessageBox::Buttons buttons) {
            boxes.push_back({ icon, caption, text, buttons });
            if (boxAnswers.empty())
                return true;
            const bool answer = boxAnswers.front();
            boxAnswers.pop_front();
            return answer;
        });
    }
    ~BoxRecorder() { ketra::gui::MessageBox::SetHandler({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<ShownBox> boxes;
    std::deque<bool> boxAnswers;
};
