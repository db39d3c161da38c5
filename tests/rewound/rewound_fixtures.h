#pragma once

#include "tests/support/test_erp.h"

#include <QString>
#include <QTimer>

#include <functional>

class TdlgCyNoSelector;

// Fixtures of the rewound-batch tests on the test ERP: scratch process sheets and tube kinds that
// the tests make and remove, and a script that answers the modal batch selector.
namespace RewoundFixtures {

// Scratch sheets carry this in created_by and scratch tube kinds in pt_spec, so that leftovers of a
// crashed run are found whatever their batch number or code.
inline const QString Marker = QStringLiteral("tk-rewound-test");

class Scratch
{
public:
    Scratch();  // removes leftovers of an earlier run
    ~Scratch(); // removes what it made
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    TestErp::Direct &db() { return m_db; }

    void addSheet(const QString &batchNum, const QString &spec, const QString &parametersJson);
    void addTube(const QString &code, int weight);
    // Removes every rewound batch (the page shows the whole table).
    void clearRewound();
    void removeAll();

    // One column of a stored rewound batch (NULL when there is no such batch).
    QVariant rewound(const QString &cyNo, const QString &column);
    int rewoundCount();

private:
    TestErp::Direct m_db;
};

// Acts on the batch selector once it shows modally, then closes it with OK or Cancel unless the
// action closed it already. Create it before the call that shows the dialog.
class SelectorScript
{
public:
    using Action = std::function<void(TdlgCyNoSelector *)>;
    enum class Close { Ok, Cancel };

    explicit SelectorScript(Action action, Close close = Close::Ok);
    bool ran() const { return m_ran; }

private:
    QTimer m_timer;
    Action m_action;
    Close m_close;
    bool m_ran = false;
};

// Highlights the batch number in the left list and presses ">".
void choose(TdlgCyNoSelector *dialog, const QString &cyNo);
// Highlights the batch number in the right list and presses "<".
void unchoose(TdlgCyNoSelector *dialog, const QString &cyNo);

} // namespace RewoundFixtures
