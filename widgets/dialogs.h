#pragma once

#include <QList>
#include <QString>

class QWidget;

// Every modal question, message box, save dialog and "open this file" of the program goes through
// this interface, so that tests can answer it without a real dialog.
class TDialogs
{
public:
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Button { None, Ok, Yes, No, Cancel };

    virtual ~TDialogs() = default;

    // A modal message with one OK button. An empty caption means the application title.
    virtual void message(const QString &text, const QString &caption = {}, Icon icon = Icon::None) = 0;
    // A modal question; answers the button pressed (Button::None when the box was closed otherwise).
    virtual Button question(const QString &text, const QList<Button> &buttons, const QString &caption = {},
                            Icon icon = Icon::Question) = 0;
    // A save dialog; answers the chosen path or an empty text when cancelled. filter lists
    // "description|mask" pairs; defaultSuffix is added to a name typed without one. Replacing an
    // existing file is not asked about. A suggested bare file name opens in the folder of the last
    // file saved in this run, at first in the user's Documents.
    virtual QString saveFileName(const QString &caption, const QString &suggestedPath, const QString &filter,
                                 const QString &defaultSuffix = {}) = 0;
    // Opens a file with the desktop's associated program; false when that failed.
    virtual bool openFile(const QString &path) = 0;
};

// The dialogs in use: the real Qt ones unless a test installed its own.
TDialogs &Dialogs();
// Installs a replacement (not owned); nullptr restores the real dialogs.
void setDialogs(TDialogs *dialogs);
// Whether a box of the real dialogs could be answered: false without a display (the offscreen
// platform), unless a replacement answers them.
bool dialogsCanBeAnswered();
// The window that parents the real dialogs (the main window once it exists).
void setDialogParent(QWidget *parent);
