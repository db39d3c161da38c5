#pragma once

#include <QObject>

class QEvent;

// Application-wide watch for keyboard and mouse input: userInput() follows every such event that
// the window system delivers, whichever object receives it. One input may be reported more than
// once (window, then widget, then its parents); listeners must not count.
class TUserInputWatcher : public QObject
{
    Q_OBJECT

public:
    // Needs the application object; watches it until destroyed.
    explicit TUserInputWatcher(QObject *parent = nullptr);
    ~TUserInputWatcher() override;

    // True for the keyboard, mouse, wheel, touch and tablet events a person causes. Events the
    // program sends itself are not spontaneous and do not count.
    static bool isUserInput(const QEvent *event);

signals:
    void userInput();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
