#include "viewer/ViewFiles.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace ketra::gui {

TfrmViewFiles::TfrmViewFiles(std::function<Source()> settings, QWidget* parent)
    : QDialog(parent)
    , settings_(std::move(settings))
{
    setObjectName(QStringLiteral("frmViewFiles"));
    setWindowTitle(QStringLiteral("Zobrazení doručených dat systémem VERDIKA."));
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(this));
    resize(800, 600);
}

void TfrmViewFiles::ShowFile(const QString&, std::uint8_t) { }

} // namespace ketra::gui
