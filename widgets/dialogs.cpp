/*
 * Implements the dialog interface with Qt's message box, file dialog and desktop services, and
 * keeps the switch between that implementation and a replacement. Callers reach either through
 * Dialogs(), which looks at the override pointer on each call. The real implementation is one
 * object built on first use; it holds the parent window and the last save folder, so both last
 * from one dialog to the next.
 */
#include "widgets/dialogs.h"

#include "base/build_identity.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace {

QMessageBox::Icon toQt(TDialogs::Icon icon)
{
    switch (icon) {
    case TDialogs::Icon::Information: return QMessageBox::Information;
    case TDialogs::Icon::Warning: return QMessageBox::Warning;
    case TDialogs::Icon::Error: return QMessageBox::Critical;
    case TDialogs::Icon::Question: return QMessageBox::Question;
    case TDialogs::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton toQt(TDialogs::Button button)
{
    switch (button) {
    case TDialogs::Button::Ok: return QMessageBox::Ok;
    case TDialogs::Button::Yes: return QMessageBox::Yes;
    case TDialogs::Button::No: return QMessageBox::No;
    case TDialogs::Button::Cancel: return QMessageBox::Cancel;
    case TDialogs::Button::None: break;
    }
    return QMessageBox::NoButton;
}

// "description|mask|description|mask" as Qt's name filters "description (mask)".
QStringList qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    if (parts.size() < 2)
        return {filter};
    QStringList result;
    // "Text|*.txt;*.csv|All|*" gives "Text (*.txt *.csv)" and "All (*)", since Qt separates masks
    // by spaces. A last part without a partner is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        result << QStringLiteral("%1 (%2)").arg(parts[i],
                                                QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return result;
}

// Where a save dialog opens: the folder of the last file saved in this run, else the user's
// Documents (never the program's working folder, which the user did not choose).
QString saveStartPath(const QString &suggestedPath, const QString &lastFolder)
{
    if (QDir::isAbsolutePath(suggestedPath))
        return suggestedPath;
    QString folder = lastFolder;
    // The remembered folder may have been deleted or unmounted since the last save, so it is
    // checked again each time.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QDir(folder).filePath(suggestedPath);
}

// A short message makes a box so narrow that the window manager has no room left for its title
// (the program's name): an empty row as wide as the title with the frame's buttons keeps it in view.
void leaveRoomForTheTitle(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    // Widths are in pixels: a title of 200 gives 360, one of 50 gives the floor of 240.
    const int width = std::max(240, box.fontMetrics().horizontalAdvance(box.windowTitle()) + 160);
    // The row goes below the existing ones and spans their columns; its height of 0 leaves the box
    // no taller than its spacing requires. The grid takes ownership of the spacer.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

class TQtDialogs final : public TDialogs
{
public:
    // Becomes null when the window is destroyed, so a later dialog opens without a parent instead
    // of using a dangling pointer.
    QPointer<QWidget> parent;
    QString lastSaveFolder;

    void message(const QString &text, const QString &caption, Icon icon) override
    {
        QMessageBox box(toQt(icon), captionOr(caption), text, QMessageBox::Ok, parent);
        leaveRoomForTheTitle(box);
        box.exec();
    }

    Button question(const QString &text, const QList<Button> &buttons, const QString &caption, Icon icon) override
    {
        QMessageBox box(toQt(icon), captionOr(caption), text, QMessageBox::NoButton, parent);
        for (Button b : buttons)
            box.addButton(toQt(b));
        leaveRoomForTheTitle(box);
        const int answer = box.exec();
        // exec() answers the pressed standard button's value, which is matched back to the offered
        // buttons.
        for (Button b : buttons)
            if (answer == toQt(b))
                return b;
        return Button::None;
    }

    QString saveFileName(const QString &caption, const QString &suggestedPath, const QString &filter,
                         const QString &defaultSuffix) override
    {
        QFileDialog dialog(parent, caption, saveStartPath(suggestedPath, lastSaveFolder));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilters(qtNameFilters(filter));
        dialog.setDefaultSuffix(defaultSuffix);
        // A cancelled dialog leaves lastSaveFolder as it was.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        const QString chosen = dialog.selectedFiles().constFirst();
        lastSaveFolder = QFileInfo(chosen).absolutePath();
        return chosen;
    }

    bool openFile(const QString &path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

private:
    static QString captionOr(const QString &caption) { return caption.isEmpty() ? BuildIdentity::appTitle() : caption; }
};

TQtDialogs &qtDialogs()
{
    static TQtDialogs dialogs;
    return dialogs;
}

// Not owned: whoever installs a replacement must keep it alive until it is reset to nullptr.
TDialogs *g_override = nullptr;

} // namespace

TDialogs &Dialogs() { return g_override ? *g_override : static_cast<TDialogs &>(qtDialogs()); }

void setDialogs(TDialogs *dialogs) { g_override = dialogs; }

bool dialogsCanBeAnswered() { return g_override || QGuiApplication::platformName() != QLatin1String("offscreen"); }

// Goes to the real dialogs directly, so a parent set while a replacement is installed still holds
// after its removal.
void setDialogParent(QWidget *parent) { qtDialogs().parent = parent; }
