#include "widgets/dialogs.h"

#include "base/build_identity.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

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

class TQtDialogs final : public TDialogs
{
public:
    QPointer<QWidget> parent;

    void message(const QString &text, const QString &caption, Icon icon) override
    {
        QMessageBox box(toQt(icon), captionOr(caption), text, QMessageBox::Ok, parent);
        box.exec();
    }

    Button question(const QString &text, const QList<Button> &buttons, const QString &caption, Icon icon) override
    {
        QMessageBox box(toQt(icon), captionOr(caption), text, QMessageBox::NoButton, parent);
        for (Button b : buttons)
            box.addButton(toQt(b));
        const int answer = box.exec();
        for (Button b : buttons)
            if (answer == toQt(b))
                return b;
        return Button::None;
    }

    QString saveFileName(const QString &caption, const QString &suggestedPath, const QString &filter) override
    {
        return QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
    }

    bool openFile(const QString &path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

private:
    static QString captionOr(const QString &caption)
    {
        return caption.isEmpty() ? BuildIdentity::appTitle() : caption;
    }
};

TQtDialogs &qtDialogs()
{
    static TQtDialogs dialogs;
    return dialogs;
}

TDialogs *g_override = nullptr;

} // namespace

TDialogs &Dialogs() { return g_override ? *g_override : static_cast<TDialogs &>(qtDialogs()); }

void setDialogs(TDialogs *dialogs) { g_override = dialogs; }

bool dialogsCanBeAnswered()
{
    return g_override || QGuiApplication::platformName() != QLatin1String("offscreen");
}

void setDialogParent(QWidget *parent) { qtDialogs().parent = parent; }
