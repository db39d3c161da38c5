#include "tests/widgets/grid_cells.h"

#include "widgets/db_grid.h"

#include <QFontMetrics>
#include <QLocale>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTest>
#include <QWidget>

QStringList cutCells(const TDBGrid *grid, const QList<int> &columns)
{
    QStringList cut;
    const TDataSetModel *model = grid->dataSetModel();
    if (!model)
        return {QStringLiteral("the grid has no data set")};
    // As the common style draws an item's text: inside the cell less a margin on each side, cut to
    // "…" when it is wider than that. A cell is its column less the grid line.
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    const QFontMetrics metrics(grid->font());
    const auto *delegate = static_cast<const QStyledItemDelegate *>(grid->itemDelegate());
    // Item views write numbers without group separators.
    QLocale locale = grid->locale();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    for (const int c : columns) {
        const int room = grid->columnWidth(c) - (grid->showGrid() ? 1 : 0) - 2 * margin;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QVariant value = model->index(r, c).data(Qt::DisplayRole);
            if (value.isNull())
                continue;
            const QString text = delegate->displayText(value, locale);
            if (const int width = metrics.horizontalAdvance(text); width > room)
                cut << QStringLiteral("%1, row %2: %3 (needs %4 px, has %5)")
                           .arg(model->columns().value(c).title)
                           .arg(r)
                           .arg(text)
                           .arg(width)
                           .arg(room);
        }
    }
    return cut;
}

void addFontFamilyRows()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("system font") << QString();
    QTest::newRow("a Chinese system font") << QStringLiteral("WenQuanYi Zen Hei");
    QTest::newRow("wide digits") << QStringLiteral("DejaVu Sans Mono");
}

void useFontFamily(QWidget *window, const QString &family)
{
    if (family.isEmpty())
        return;
    QFont font = window->font();
    font.setFamilies({family});
    window->setFont(font);
}
