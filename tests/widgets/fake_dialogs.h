#pragma once

#include "widgets/dialogs.h"

#include <QQueue>
#include <QStringList>

#include <functional>

// Answers the program's dialogs from a script and records what was shown, so that tests run
// without a real modal box. Installs itself for its lifetime.
class TFakeDialogs final : public TDialogs
{
public:
    struct Shown
    {
        QString text;
        QString caption;
        Icon icon = Icon::None;
    };

    TFakeDialogs();
    ~TFakeDialogs() override;

    QList<Shown> messages;       // every message() and question(), in order
    QQueue<Button> answers;      // answers for question(); Button::None when empty
    QQueue<QString> saveAnswers; // answers for saveFileName(); empty text when empty
    struct SaveRequest
    {
        QString caption, suggestedPath, filter, defaultSuffix;
    };
    QList<SaveRequest> saveRequests; // every saveFileName(), in order
    QStringList openedFiles;
    bool openSucceeds = true; // what openFile() answers (false: no program for the file)

    // Called after a message was recorded (e.g. to check state while the box would be open).
    std::function<void(const Shown &)> onMessage;

    QStringList texts() const;
    QString lastText() const { return messages.isEmpty() ? QString() : messages.last().text; }

    void message(const QString &text, const QString &caption, Icon icon) override;
    Button question(const QString &text, const QList<Button> &buttons, const QString &caption, Icon icon) override;
    QString saveFileName(const QString &caption, const QString &suggestedPath, const QString &filter,
                         const QString &defaultSuffix) override;
    bool openFile(const QString &path) override;
};
