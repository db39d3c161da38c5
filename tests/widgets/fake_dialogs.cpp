/*
 * Stands in for the dialogs while a test runs: calls are recorded in public lists, and replies
 * come from queues the test fills beforehand, first in, first out.
 */
#include "tests/widgets/fake_dialogs.h"

TFakeDialogs::TFakeDialogs() { setDialogs(this); }

// Resets to null, not to whatever was installed before, so lifetimes of two instances should not
// overlap.
TFakeDialogs::~TFakeDialogs() { setDialogs(nullptr); }

QStringList TFakeDialogs::texts() const
{
    QStringList result;
    for (const Shown &s : messages)
        result << s.text;
    return result;
}

void TFakeDialogs::message(const QString &text, const QString &caption, Icon icon)
{
    messages.append({text, caption, icon});
    if (onMessage)
        onMessage(messages.last());
}

TDialogs::Button TFakeDialogs::question(const QString &text, const QList<Button> &buttons, const QString &caption,
                                        Icon icon)
{
    messages.append({text, caption, icon});
    // Runs before the answer is taken, so the callback can still queue the reply to this very
    // question.
    if (onMessage)
        onMessage(messages.last());
    const Button answer = answers.isEmpty() ? Button::None : answers.dequeue();
    // An answer that is not among the offered buttons is used up all the same and comes back as
    // None.
    return buttons.contains(answer) ? answer : Button::None;
}

QString TFakeDialogs::saveFileName(const QString &caption, const QString &suggestedPath, const QString &filter,
                                   const QString &defaultSuffix)
{
    saveRequests.append({caption, suggestedPath, filter, defaultSuffix});
    return saveAnswers.isEmpty() ? QString() : saveAnswers.dequeue();
}

bool TFakeDialogs::openFile(const QString &path)
{
    openedFiles << path;
    return openSucceeds;
}
