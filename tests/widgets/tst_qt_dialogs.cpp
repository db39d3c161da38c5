// The real dialogs of the dialog interface, as the user sees them: Qt's own buttons and the save
// dialog in Chinese (Qt's translation, loaded whatever the locale), the program's title on every
// box, and the save dialog opening in the user's Documents and then where the last file went.

#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/qt_translations.h"

#include "base/build_identity.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// A button's text as read aloud: without its shortcut mark ("是(&Y)" is 是, "&Save" is Save).
QString plain(const QString &text)
{
    QString t = text;
    t.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    t.remove(u'&');
    return t.trimmed();
}

// Runs check on the modal dialog of type W once it shows, then closes it with close.
template <class W> void whenShown(std::function<void(W *)> check, std::function<void(W *)> close)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, check, close] {
        auto *dialog = qobject_cast<W *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        check(dialog);
        close(dialog);
    });
    timer->start();
}

QStringList buttonTexts(const QList<QAbstractButton *> &buttons)
{
    QStringList texts;
    for (const QAbstractButton *b : buttons)
        texts << plain(b->text());
    return texts;
}

} // namespace

class TestQtDialogs : public QObject
{
    Q_OBJECT

public:
    TestQtDialogs(QString documents, bool translated) : m_documents(std::move(documents)), m_translated(translated) {}

private:
    QString m_documents;
    bool m_translated;

private slots:
    void translationLoaded()
    {
        QVERIFY(m_translated);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
    }

    void messageBox()
    {
        QString title, text;
        QStringList buttons;
        int width = 0, titleWidth = 0;
        whenShown<QMessageBox>(
            [&](QMessageBox *box) {
                title = box->windowTitle();
                text = box->text();
                buttons = buttonTexts(box->buttons());
                width = box->width();
                titleWidth = box->fontMetrics().horizontalAdvance(title);
            },
            [](QMessageBox *box) { box->button(QMessageBox::Ok)->click(); });
        Dialogs().message(QStringLiteral("上传成功"));
        QCOMPARE(title, BuildIdentity::appTitle());
        QCOMPARE(text, QStringLiteral("上传成功"));
        QCOMPARE(buttons, QStringList{QStringLiteral("确定")});
        // A four-character message still leaves the window manager room for the title and the frame's
        // buttons (it elides a title that does not fit, and the box looked title-less).
        QVERIFY2(width >= titleWidth + 150,
                 qPrintable(QStringLiteral("%1 px for a title of %2 px").arg(width).arg(titleWidth)));
    }

    void questionButtons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("yes") << int(TDialogs::Button::Yes) << QStringLiteral("是");
        QTest::newRow("no") << int(TDialogs::Button::No) << QStringLiteral("否");
        QTest::newRow("cancel") << int(TDialogs::Button::Cancel) << QStringLiteral("取消");
    }
    void questionButtons()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        QString title;
        QStringList texts;
        whenShown<QMessageBox>(
            [&](QMessageBox *box) {
                title = box->windowTitle();
                texts = buttonTexts(box->buttons());
            },
            [&](QMessageBox *box) {
                for (QAbstractButton *b : box->buttons())
                    if (plain(b->text()) == text)
                        b->click();
            });
        const TDialogs::Button answer =
            Dialogs().question(QStringLiteral("纸管信息有变动，需要保存吗？"),
                               {TDialogs::Button::Yes, TDialogs::Button::No, TDialogs::Button::Cancel});
        QCOMPARE(title, BuildIdentity::appTitle());
        QCOMPARE(texts.size(), 3);
        QVERIFY2(texts.contains(text), qPrintable(texts.join(u'|')));
        QCOMPARE(int(answer), button); // the Chinese button still answers as itself
    }

    // The box of the default error report (the keep-alive's among them) carries the program's title.
    void errorReportBox()
    {
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        whenShown<QMessageBox>(
            [&](QMessageBox *box) {
                title = box->windowTitle();
                icon = box->icon();
            },
            [](QMessageBox *box) { box->button(QMessageBox::Ok)->click(); });
        ReportError(QStringLiteral("与 ERP 数据库的连接已断开。"));
        QCOMPARE(title, BuildIdentity::appTitle());
        QCOMPARE(icon, QMessageBox::Critical);
    }

    void buttonBoxOfADialog()
    {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(plain(box.button(QDialogButtonBox::Ok)->text()), QStringLiteral("确定"));
        QCOMPARE(plain(box.button(QDialogButtonBox::Cancel)->text()), QStringLiteral("取消"));
    }

    // The save dialog: Chinese labels and buttons, at first in Documents, then in the folder of the
    // last file saved.
    void saveDialog()
    {
        const QString exports = QDir(m_documents).filePath(QStringLiteral("../导出"));
        QVERIFY(QDir().mkpath(exports));
        const QString firstChoice = QDir(exports).filePath(QStringLiteral("当前纸管.xlsx"));

        QString title, startFolder, proposed;
        QStringList labels, buttons;
        const auto read = [&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            startFolder = dialog->directory().absolutePath();
            proposed = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            labels.clear();
            for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                labels << dialog->findChild<QLabel *>(QLatin1String(name))->text();
            buttons = buttonTexts(dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->buttons());
        };
        whenShown<QFileDialog>(read, [&](QFileDialog *dialog) {
            // The user goes to another folder and types a name there.
            dialog->setDirectory(exports);
            dialog->selectFile(QStringLiteral("当前纸管.xlsx"));
            static_cast<QDialog *>(dialog)->accept(); // what the Save button does
        });
        const QString chosen =
            Dialogs().saveFileName(QStringLiteral("保存包覆工艺单当前纸管信息到"),
                                   QStringLiteral("包覆工艺单当前纸管信息-20230408_094656.xlsx"),
                                   QStringLiteral("电子表格文件(*.xlsx)|*.xlsx"), QStringLiteral("xlsx"));
        QCOMPARE(QFileInfo(chosen).absoluteFilePath(), QFileInfo(firstChoice).absoluteFilePath());
        QCOMPARE(title, QStringLiteral("保存包覆工艺单当前纸管信息到"));
        QCOMPARE(startFolder, QDir(m_documents).absolutePath());
        QCOMPARE(proposed, QStringLiteral("包覆工艺单当前纸管信息-20230408_094656.xlsx"));
        QCOMPARE(labels, (QStringList{QStringLiteral("查找范围："), QStringLiteral("文件名称(&N)："),
                                      QStringLiteral("文件类型：")}));
        QCOMPARE(buttons.size(), 2);
        QVERIFY2(buttons.contains(QStringLiteral("保存")) && buttons.contains(QStringLiteral("取消")),
                 qPrintable(buttons.join(u'|')));

        // The next save starts where the last file went; cancelling answers nothing.
        whenShown<QFileDialog>(read, [](QFileDialog *dialog) { dialog->reject(); });
        QCOMPARE(Dialogs().saveFileName(QStringLiteral("保存纸管使用图表到"), QStringLiteral("图表.png"),
                                        QStringLiteral("PNG图片(*.png)")),
                 QString());
        QCOMPARE(startFolder, QFileInfo(exports).absoluteFilePath());
        QCOMPARE(proposed, QStringLiteral("图表.png"));
    }
};

int main(int argc, char **argv)
{
    installErrorReport(); // as the program's start installs it
    // A Documents folder of the test's own, told to Qt the way the desktop tells it (user-dirs.dirs).
    QTemporaryDir home;
    const QString documents = home.filePath(QStringLiteral("我的文档/文档"));
    QDir().mkpath(documents);
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    QFile userDirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
    if (!userDirs.open(QIODevice::WriteOnly))
        return 2;
    userDirs.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
    userDirs.close();
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    // An English desktop: the program's Qt texts are Chinese all the same.
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LANGUAGE", "en_US");

    QApplication app(argc, argv);
    const bool translated = installQtTranslations(app);
    TestQtDialogs test(documents, translated);
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qt_dialogs.moc"
