// The count chart on its own: for data sets from empty to crowded, in the fonts the plant may have,
// every text lies inside the chart without overlapping another, the count axis covers the largest
// count with whole-number ticks, a column's centre hits that column, and the picture shows it.

#include "tests/widgets/chart_labels.h"

#include "widgets/count_chart.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Kind = TCountChart::Kind;
using Role = TCountChart::Label::Role;
Q_DECLARE_METATYPE(TCountChart::Kind)

namespace {

const QString kTitle = QStringLiteral("纸管分配次数 2026-03-01 至 2026-03-31（共 2310 次）");

QList<int> categoryLabelIndexes(const TCountChart &chart)
{
    QList<int> indexes;
    for (const TCountChart::Label &label : chart.labels())
        if (label.role == Role::Category)
            indexes << label.index;
    return indexes;
}

} // namespace

class TestCountChart : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("categories");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("everyLabel"); // each category has its label
        QTest::addColumn<QString>("family");

        // 20 codes as the plant writes them and "其他", used 1 to 21 times.
        QStringList codes;
        for (int n = 1; n <= 16; ++n)
            codes << QStringLiteral("A%1").arg(n, 2, 10, QLatin1Char('0'));
        codes << u"红A05"_s << u"蓝色纸管12"_s << u"Z-2301-B"_s << u"ABC54170"_s << u"其他"_s;
        QList<int> counts;
        for (int n = codes.size(); n >= 1; --n)
            counts << n;
        // A year of days, as the page labels them.
        QStringList days;
        QList<int> perDay;
        for (QDate d(2025, 1, 1); d.year() == 2025; d = d.addDays(1)) {
            days << d.toString(u"MM-dd"_s);
            perDay << d.dayOfYear() % 37;
        }

        struct Set
        {
            const char *name;
            Kind kind;
            QStringList categories;
            QList<int> values;
            QSize size;
            bool everyLabel;
        };
        const QList<Set> sets{
            {"empty columns", Kind::Bars, {}, {}, {480, 300}, true},
            {"empty line", Kind::Line, {}, {}, {480, 300}, true},
            {"one category", Kind::Bars, {u"A05"_s}, {3}, {480, 300}, true},
            {"one day", Kind::Line, {u"03-01"_s}, {2}, {480, 300}, true},
            {"many long categories", Kind::Bars, codes, counts, {1360, 420}, true},
            {"many long categories, narrow", Kind::Bars, codes, counts, {360, 300}, false},
            {"many short categories, low", Kind::Bars, codes.first(16), counts.last(16), {600, 170}, true},
            {"a large count", Kind::Bars, {u"A05"_s, u"B"_s}, {123456789, 7}, {480, 300}, true},
            {"a large count in many columns", Kind::Bars, codes, QList<int>(codes.size(), 99999), {900, 300}, true},
            {"a year of days", Kind::Line, days, perDay, {1360, 280}, false},
        };
        for (const QString &family : {QString(), u"WenQuanYi Zen Hei"_s, u"DejaVu Sans Mono"_s})
            for (const Set &s : sets)
                QTest::addRow("%s, %s", s.name, family.isEmpty() ? "system font" : qPrintable(family))
                    << s.kind << s.categories << s.values << s.size << s.everyLabel << family;
    }
    void layout()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, categories);
        QFETCH(QList<int>, values);
        QFETCH(QSize, size);
        QFETCH(bool, everyLabel);
        QFETCH(QString, family);
        TCountChart chart;
        if (!family.isEmpty()) {
            QFont font = chart.font();
            font.setFamilies({family});
            chart.setFont(font);
        }
        chart.setTitle(kTitle);
        chart.setData(kind, categories, values);
        chart.resize(size);

        const QStringList misplaced = misplacedChartLabels(chart);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(u'\n')));
        const QStringList cut = cutCategoryLabels(chart);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        QCOMPARE(chart.labels().first().role, Role::Title);
        QCOMPARE(chart.labels().first().text, kTitle);

        // Category labels from the first on, evenly thinned when they do not all fit.
        const QList<int> labelled = categoryLabelIndexes(chart);
        if (everyLabel) {
            QCOMPARE(labelled.size(), categories.size());
        } else {
            QVERIFY(labelled.size() >= 3 && labelled.size() < categories.size());
        }
        for (int i = 0; i < labelled.size(); ++i)
            QCOMPARE(labelled[i], i * (labelled.size() > 1 ? labelled[1] : 1));

        // The count axis: whole-number ticks from 0 to a top above the largest count, each labelled.
        const int largest = values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
        const QList<qint64> ticks = chart.ticks();
        QVERIFY(ticks.size() >= 2 && ticks.size() <= 11);
        QCOMPARE(ticks.first(), qint64(0));
        const qint64 step = ticks[1];
        QVERIFY(step >= 1);
        for (int i = 1; i < ticks.size(); ++i)
            QCOMPARE(ticks[i] - ticks[i - 1], step);
        QCOMPARE(ticks.last(), chart.axisMaximum());
        QVERIFY(chart.axisMaximum() > largest);
        QStringList countTexts;
        for (const TCountChart::Label &label : chart.labels())
            if (label.role == Role::Count)
                countTexts << label.text;
        QStringList tickTexts;
        for (const qint64 t : ticks)
            tickTexts << QString::number(t);
        QCOMPARE(countTexts, tickTexts);

        // A column's centre hits it, the air above it hits nothing; a line has no columns.
        const QImage picture = chart.grab().toImage();
        QCOMPARE(picture.size(), size);
        if (kind == Kind::Line) {
            QVERIFY(chart.barRect(0).isEmpty());
            QCOMPARE(chart.barAt(chart.plotArea().center()), -1);
        }
        for (int i = 0; kind == Kind::Bars && i < categories.size(); ++i) {
            const QRectF bar = chart.barRect(i);
            QVERIFY(chart.plotArea().contains(bar));
            QCOMPARE(chart.barAt(bar.center()), i);
            QCOMPARE(chart.barAt(QPointF(bar.center().x(), bar.top() - 2)), -1);
            QVERIFY2(QColor(picture.pixel(bar.center().toPoint())) != QColor(Qt::white),
                     qPrintable(QStringLiteral("column %1 is not drawn").arg(i)));
        }
        QCOMPARE(chart.barAt(QPointF(-1, -1)), -1);
        QCOMPARE(chart.barAt(chart.plotArea().bottomRight() + QPointF(1, 1)), -1);
    }

    // A code longer than half the chart's height below the title stands elided, inside the chart; its tooltip
    // holds it in full.
    void overlongCodeIsElided()
    {
        const QString code = QString(u"很长的纸管编号"_s).repeated(8);
        TCountChart chart;
        chart.setData(Kind::Bars, {code, u"A05"_s}, {1, 2}, {code, u"A05"_s});
        chart.resize(240, 300);
        const QStringList misplaced = misplacedChartLabels(chart);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(u'\n')));
        QCOMPARE(cutCategoryLabels(chart).size(), 1);
        const QList<TCountChart::Label> labels = chart.labels();
        const auto it = std::find_if(labels.begin(), labels.end(),
                                     [](const TCountChart::Label &l) { return l.role == Role::Category; });
        QVERIFY(it != labels.end());
        const TCountChart::Label label = *it;
        QCOMPARE(label.index, 0);
        QVERIFY2(label.text.endsWith(QChar(0x2026)) && code.startsWith(label.text.chopped(1)), qPrintable(label.text));
        QVERIFY(label.upright);
        QCOMPARE(chart.barToolTip(0), code);
    }

    // Columns that cannot be told apart at a glance come with whole labels upright, not cut ones.
    void crowdedCodesStandUpright()
    {
        TCountChart chart;
        QStringList codes;
        for (int n = 0; n < 21; ++n)
            codes << QStringLiteral("蓝色纸管%1").arg(n);
        chart.setData(Kind::Bars, codes, QList<int>(codes.size(), 5));
        chart.resize(800, 400);
        int upright = 0;
        for (const TCountChart::Label &label : chart.labels())
            if (label.role == Role::Category) {
                QVERIFY(label.upright);
                QVERIFY(label.rect.height() > label.rect.width()); // laid out on its side
                ++upright;
            }
        QCOMPARE(upright, codes.size());
        QVERIFY(cutCategoryLabels(chart).isEmpty());
        QVERIFY(misplacedChartLabels(chart).isEmpty());
    }
};

QTEST_MAIN(TestCountChart)
#include "tst_count_chart.moc"
