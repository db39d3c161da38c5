// One typed character in the batch-number filter: TListFilterEdit rebuilding its QListWidget from
// 5,000 entries, against a QSortFilterProxyModel over a QStringListModel doing the same prefix
// filter. Both views are shown (offscreen) and the time includes the repaint that follows.
#include "bench/batch_numbers.h"
#include "bench/memory_probe.h"

#include "widgets/list_filter_edit.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int EntryCount = 5000;

// The text before the key and the key typed (lower case: the edit raises it, the proxy ignores case).
struct TypedKey
{
    const char *before;
    char key;
    const char *label;
};

const TypedKey Keys[] = {
    {"", '2', "'' + '2': first key, most entries stay"},
    {"240", '1', "'240' + '1'"},
    {"2401", 'k', "'2401' + 'k': narrows to about a hundred"},
};

int prefixCount(const QStringList &entries, const QString &prefix)
{
    int count = 0;
    for (const QString &e : entries)
        count += e.startsWith(prefix, Qt::CaseInsensitive) ? 1 : 0;
    return count;
}

// Shows a window with the edit above the list, as the pages lay them out.
template <typename Edit, typename View> std::unique_ptr<QWidget> makeWindow(Edit *&edit, View *&view)
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    edit = new Edit(window.get());
    view = new View(window.get());
    layout->addWidget(edit);
    layout->addWidget(view);
    window->resize(240, 480);
    return window;
}

bool showAndFocus(QWidget *window, QWidget *edit)
{
    window->show();
    QApplication::setActiveWindow(window);
    edit->setFocus();
    QApplication::processEvents();
    return QTest::qWaitForWindowExposed(window);
}

// Sets the text before the key without timing it, then times the key and the repaint.
template <typename Edit> void typeKeys(benchmark::State &state, Edit *edit, const TypedKey &key)
{
    const QString before = QString::fromLatin1(key.before);
    for (auto _ : state) {
        state.PauseTiming();
        edit->setText(before);
        QApplication::processEvents();
        state.ResumeTiming();
        QTest::keyClick(edit, key.key);
        QApplication::processEvents();
    }
}

void BM_ListFilterEditTypeKey(benchmark::State &state)
{
    const TypedKey &key = Keys[state.range(0)];
    const QStringList numbers = makeBatchNumbers(EntryCount);
    const std::int64_t heapBefore = MemoryProbe::heapInUse();
    TListFilterEdit *edit = nullptr;
    QListWidget *list = nullptr;
    const auto window = makeWindow(edit, list);
    edit->setFilteredListbox(list);
    edit->setItems(numbers);
    if (!showAndFocus(window.get(), edit))
        return state.SkipWithError("the window was not exposed");
    const double heapPerEntry = double(MemoryProbe::heapInUse() - heapBefore) / EntryCount;

    typeKeys(state, edit, key);

    if (edit->text() != QString::fromLatin1(key.before) + QChar::fromLatin1(key.key).toUpper())
        return state.SkipWithError("the key did not reach the edit");
    if (list->count() != prefixCount(numbers, edit->text()))
        return state.SkipWithError("the list shows other entries than a prefix filter");
    state.SetLabel(key.label);
    state.counters["shown"] = list->count();
    state.counters["heap_bytes_per_entry"] = heapPerEntry;
}

void BM_Baseline_SortFilterProxyTypeKey(benchmark::State &state)
{
    const TypedKey &key = Keys[state.range(0)];
    const QStringList numbers = makeBatchNumbers(EntryCount);
    const std::int64_t heapBefore = MemoryProbe::heapInUse();
    QLineEdit *edit = nullptr;
    QListView *view = nullptr;
    const auto window = makeWindow(edit, view);
    auto *source = new QStringListModel(numbers, window.get());
    auto *proxy = new QSortFilterProxyModel(window.get());
    proxy->setSourceModel(source);
    view->setModel(proxy);
    QObject::connect(edit, &QLineEdit::textChanged, proxy, [proxy](const QString &text) {
        proxy->setFilterRegularExpression(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(text),
                                                             QRegularExpression::CaseInsensitiveOption));
    });
    if (!showAndFocus(window.get(), edit))
        return state.SkipWithError("the window was not exposed");
    const double heapPerEntry = double(MemoryProbe::heapInUse() - heapBefore) / EntryCount;

    typeKeys(state, edit, key);

    // The same entries must be shown as by the edit, else the comparison is void.
    if (proxy->rowCount() != prefixCount(numbers, edit->text()))
        return state.SkipWithError("the proxy shows other entries than a prefix filter");
    state.SetLabel(key.label);
    state.counters["shown"] = proxy->rowCount();
    state.counters["heap_bytes_per_entry"] = heapPerEntry;
}

} // namespace

BENCHMARK(BM_ListFilterEditTypeKey)->ArgName("key")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_SortFilterProxyTypeKey)->ArgName("key")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
