/*
 * Exports usage rows to an XLSX workbook whose look is described by a TUsageLayout.
 * WriteUsageWorkbook opens a temporary file, lets a TWriter put down the heading rows and then one
 * row per record of the source, closes the workbook and only then moves the file over the target.
 * ClassifyUsageValue decides for each value whether its cell becomes a number, a date, a text or a
 * blank. The sheet is streamed, so rows have to be written from top to bottom, and a failure
 * reported by exception leaves before the final move.
 */
#include "model/usage_workbook.h"

#include "base/app_error.h"

#include "platform/atomic_file.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <memory>
#include <xlsxwriter.h>

namespace {

using Col = TUsageLayout::Column;
using H = Col::HAlign;

const QString kFont = QStringLiteral("微软雅黑");
// Cells classified as dates take these formats whatever the column's own number format is; that
// one applies to the remaining cells.
const QString kDateFormat = QStringLiteral("YYYY-MM-DD");
const QString kDateTimeFormat = QStringLiteral("yyyy\\-mm\\-dd\\ hh:mm:ss");
// Heights in points of the title, the moment and the two header rows.
const std::array<double, 4> kHeaderHeights = {21.1, 16.15, 16.95, 19.4};

QByteArray utf8(const QString &s) { return s.toUtf8(); }

// Parses a decimal number written as a spreadsheet would show it back: no leading zeros, no plus
// sign, no trailing zeros after the point, at most 15 significant digits (the precision a cell
// keeps). "007" or "1.50" stay texts, so that a code is never shown other than it was typed.
bool readsAsNumber(const QString &s, double &out)
{
    const int n = int(s.size());
    int i = 0;
    if (i < n && s[i] == QLatin1Char('-'))
        ++i;
    const int intStart = i;
    // isDigit() also accepts the digits of other scripts, so the code unit is limited to ASCII.
    while (i < n && s[i].isDigit() && s[i].unicode() < 128)
        ++i;
    const int intDigits = i - intStart;
    // A lone zero may stand before the point: "0" and "0.5" pass, "007" and ".5" do not.
    if (intDigits == 0 || (intDigits > 1 && s[intStart] == QLatin1Char('0')))
        return false;
    int fracDigits = 0;
    if (i < n && s[i] == QLatin1Char('.')) {
        ++i;
        const int fracStart = i;
        while (i < n && s[i].isDigit() && s[i].unicode() < 128)
            ++i;
        fracDigits = i - fracStart;
        // Refuses a point without digits ("1.") and a trailing zero ("1.50"); "10" is not
        // affected, since only the part after the point is looked at.
        if (fracDigits == 0 || s[i - 1] == QLatin1Char('0'))
            return false;
    }
    // Anything left over, such as the exponent in "1e5" or a trailing space, makes it a text. The
    // zero before the point counts as a digit too, so "0." followed by 15 digits has 16 and stays
    // a text.
    if (i != n || intDigits + fracDigits > 15)
        return false;
    // As a number it would lose its sign on display; "-0.5" is still accepted.
    if (s == QLatin1String("-0"))
        return false;
    bool ok = false;
    out = s.toDouble(&ok);
    return ok;
}

// A spreadsheet reads "_xHHHH_" in a cell's text as an escaped character (the library writes
// control characters that way); a text that holds such a sequence itself gets its "_" escaped, so
// that it reads back as typed.
QByteArray cellText(const QString &text)
{
    // Cheap way out for the usual text; the expression below makes the exact decision.
    if (!text.contains(QLatin1String("_x"), Qt::CaseInsensitive))
        return text.toUtf8();
    // Only the leading "_" is replaced by its own escape: "_x0041_" becomes "_x005F_x0041_", which
    // a spreadsheet shows as "_x0041_" and not as "A".
    static const QRegularExpression escapeLike(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    return QString(text).replace(escapeLike, QStringLiteral("_x005F_\\1")).toUtf8();
}

// An invalid time leaves the zeroed fields alone, which means midnight; toLxw is called that way
// for pure dates. Milliseconds are dropped.
lxw_datetime toLxw(const QDate &date, const QTime &time)
{
    lxw_datetime d{};
    date.getDate(&d.year, &d.month, &d.day);
    if (time.isValid()) {
        d.hour = time.hour();
        d.min = time.minute();
        d.sec = time.second();
    }
    return d;
}

// Frees a workbook that was never closed, as when an exception ends the export; close() takes the
// pointer away first.
struct WorkbookDeleter
{
    void operator()(lxw_workbook *wb) const { lxw_workbook_free(wb); }
};

// Wraps one workbook with one sheet. The calls must come in the order writeHead, writeRow with
// rising row indexes (or a single writeEmptyRow), close. close() may run only once, because it
// gives the workbook up. Formats and the sheet belong to the workbook, so the raw pointers to them
// are valid only until then.
class TWriter
{
public:
    TWriter(const QByteArray &file, const TUsageLayout &layout) : m_layout(layout)
    {
        // Rows go out strictly in order, so the sheet is streamed to disk instead of held in memory.
        // Its scratch files go to the user's temporary folder (the library's default on Windows is
        // the drive's root, which a user may not write to).
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // A null pointer leaves the choice of folder to the library.
        options.tmpdir = m_tmpdir.isEmpty() ? nullptr : m_tmpdir.data();
        m_wb.reset(workbook_new_opt(file.constData(), &options));
        if (!m_wb)
            throw EAppError(QStringLiteral("无法创建电子表格"));
        const QByteArray sheet = utf8(layout.sheetName);
        m_ws = workbook_add_worksheet(m_wb.get(), sheet.constData());
        if (!m_ws)
            throw EAppError(QStringLiteral("无法创建电子表格的工作表"));
        // Formats are created by the workbook, so this has to follow its creation.
        makeFormats();
    }

    void writeHead(const QDateTime &moment)
    {
        const lxw_col_t last = lxw_col_t(m_layout.columns.size() - 1);
        for (int c = 0; c <= last; ++c)
            worksheet_set_column(m_ws, lxw_col_t(c), lxw_col_t(c), m_layout.columns[c].width, nullptr);
        setPageSetup();

        worksheet_set_row(m_ws, 0, kHeaderHeights[0], nullptr);
        worksheet_merge_range(m_ws, 0, 0, 0, last, utf8(m_layout.title).constData(), m_title);
        worksheet_set_row(m_ws, 1, kHeaderHeights[1], nullptr);
        // The merge can only write a string, so it is made with an empty one and the real date is
        // then written over its first cell.
        worksheet_merge_range(m_ws, 1, 0, 1, last, "", m_moment);
        const lxw_datetime at = toLxw(moment.date(), moment.time());
        worksheet_write_datetime(m_ws, 1, 0, const_cast<lxw_datetime *>(&at), m_moment);

        // Row 3 is written in full before row 4 is touched: the streamed sheet cannot go back to a
        // row once a later one was started.
        worksheet_set_row(m_ws, 2, kHeaderHeights[2], nullptr);
        // The twist groups follow the leading headers, two columns each. With 3 leading headers S
        // takes columns 3 and 4 and Z takes 5 and 6 (counted from 0), 7 in all, so a layout needs
        // exactly four more columns than leading headers.
        const lxw_col_t groups = lxw_col_t(m_layout.leadingHeaders.size());
        worksheet_merge_range(m_ws, 2, groups, 2, groups + 1, "", m_header);
        worksheet_merge_range(m_ws, 2, groups + 2, 2, groups + 3, "", m_header);
        for (int c = 0; c < groups; ++c)
            worksheet_write_string(m_ws, 2, lxw_col_t(c), utf8(m_layout.leadingHeaders[c]).constData(), m_header);
        // Written after the merges above, because it replaces the empty string in their first
        // cell.
        writeTwistHeader(groups, "S");
        writeTwistHeader(groups + 2, "Z");

        // The leading headers span rows 3 and 4. Their first cells are already written: the merge
        // cannot write into row 3 any more (the streamed sheet moved on), so it only records the
        // range, and the covered cells of row 4 are written here.
        worksheet_set_row(m_ws, 3, kHeaderHeights[3], nullptr);
        for (int c = 0; c < groups; ++c) {
            worksheet_merge_range(m_ws, 2, lxw_col_t(c), 3, lxw_col_t(c), utf8(m_layout.leadingHeaders[c]).constData(),
                                  m_header);
            worksheet_write_blank(m_ws, 3, lxw_col_t(c), m_header);
        }
        // Second header line: colour and weight under each twist.
        for (lxw_col_t c : {groups, lxw_col_t(groups + 2)}) {
            worksheet_write_string(m_ws, 3, c, "颜色", m_header);
            worksheet_write_string(m_ws, 3, c + 1, "克重", m_header);
        }
    }

    // Column A gets the running number n, so sheet column c takes the source's value c - 1. The
    // row index counts from 0 and must be greater than that of the row before. Failures of the
    // library surface as EAppError through check().
    void writeRow(lxw_row_t row, int n, const TUsageRowSource &source)
    {
        check(worksheet_write_number(m_ws, row, 0, n, m_data[0].plain));
        for (int c = 1; c < m_data.size(); ++c) {
            const TUsageCell cell = ClassifyUsageValue(source.value(c - 1));
            const Formats &f = m_data[c];
            switch (cell.kind) {
            // A blank cell is still written, since its format carries the border.
            case TUsageCell::Kind::Empty: check(worksheet_write_blank(m_ws, row, lxw_col_t(c), f.plain)); break;
            case TUsageCell::Kind::Number:
                check(worksheet_write_number(m_ws, row, lxw_col_t(c), cell.number, f.plain));
                break;
            case TUsageCell::Kind::Date:
            case TUsageCell::Kind::DateTime: {
                const bool withTime = cell.kind == TUsageCell::Kind::DateTime;
                // The invalid QTime makes toLxw leave the time at midnight.
                lxw_datetime d = toLxw(cell.date, withTime ? cell.time : QTime());
                check(worksheet_write_datetime(m_ws, row, lxw_col_t(c), &d, withTime ? f.dateTime : f.date));
                break;
            }
            case TUsageCell::Kind::Text:
                // A text longer than the library allows in a cell returns an error, which ends the
                // whole export instead of cutting the text.
                check(worksheet_write_string(m_ws, row, lxw_col_t(c), cellText(cell.text).constData(), f.plain));
                break;
            }
        }
    }

    // Row 5 of an empty view: styled empty cells.
    void writeEmptyRow(lxw_row_t row)
    {
        for (int c = 0; c < m_data.size(); ++c)
            check(worksheet_write_blank(m_ws, row, lxw_col_t(c), m_data[c].plain));
    }

    void close()
    {
        // workbook_close writes the file out and frees the workbook even when it fails, so
        // ownership is released first; otherwise the deleter would free it a second time.
        const lxw_error err = workbook_close(m_wb.release());
        if (err != LXW_NO_ERROR)
            throw EAppError(QStringLiteral("保存电子表格失败: %1").arg(QString::fromUtf8(lxw_strerror(err))));
    }

private:
    // One column's cell formats. A number format is part of a cell's format, and values in the
    // same column may be classified differently, so each kind needs its own variant.
    struct Formats
    {
        lxw_format *plain = nullptr;
        lxw_format *date = nullptr;
        lxw_format *dateTime = nullptr;
    };

    static void check(lxw_error err)
    {
        if (err != LXW_NO_ERROR)
            throw EAppError(QStringLiteral("写入电子表格失败: %1").arg(QString::fromUtf8(lxw_strerror(err))));
    }

    lxw_format *font(double size, const QString &name = kFont)
    {
        // Each call adds a new format to the workbook, so the caller can change the result without
        // touching other cells.
        lxw_format *f = workbook_add_format(m_wb.get());
        format_set_font_name(f, utf8(name).constData());
        format_set_font_size(f, size);
        return f;
    }

    lxw_format *dataFormat(const Col &col, const QString &numFormat)
    {
        lxw_format *f = font(col.fontSize);
        format_set_border(f, LXW_BORDER_THIN);
        switch (col.hAlign) {
        case H::Left: format_set_align(f, LXW_ALIGN_LEFT); break;
        case H::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
        case H::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
        // Sets nothing, which leaves the spreadsheet to align by content: numbers to the right,
        // texts to the left.
        case H::General: break;
        }
        if (col.vCenter)
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        if (col.shrink)
            format_set_shrink(f);
        // Without a number format the cell keeps the general one.
        if (!numFormat.isEmpty())
            format_set_num_format(f, utf8(numFormat).constData());
        return f;
    }

    void makeFormats()
    {
        m_title = font(15);
        format_set_align(m_title, LXW_ALIGN_CENTER);
        format_set_align(m_title, LXW_ALIGN_VERTICAL_CENTER);
        m_moment = font(10.5);
        format_set_align(m_moment, LXW_ALIGN_CENTER);
        format_set_align(m_moment, LXW_ALIGN_VERTICAL_CENTER);
        format_set_num_format(m_moment, "yyyy\\-mm\\-dd\\ hh:mm:ss");
        m_header = font(12);
        format_set_align(m_header, LXW_ALIGN_CENTER);
        format_set_align(m_header, LXW_ALIGN_VERTICAL_CENTER);
        format_set_pattern(m_header, LXW_PATTERN_SOLID);
        format_set_bg_color(m_header, 0xEEEEEE);
        format_set_border(m_header, LXW_BORDER_THIN);
        // These two serve only as fonts for the runs of the twist headers; border, fill and
        // alignment of those cells come from m_header.
        m_arial = font(12, QStringLiteral("Arial"));
        m_runFont = font(12);
        // Appended in layout order, so that m_data and the sheet's columns share one index.
        for (const Col &col : m_layout.columns)
            m_data.append(
                {dataFormat(col, col.numFormat), dataFormat(col, kDateFormat), dataFormat(col, kDateTimeFormat)});
    }

    void setPageSetup()
    {
        worksheet_set_paper(m_ws, 9); // A4
        worksheet_set_portrait(m_ws);
        // One page wide and, with 0, as many pages high as the rows need.
        worksheet_fit_to_pages(m_ws, 1, 0);
        worksheet_center_horizontally(m_ws);
        // Repeats the title, the moment and both header rows on every printed page.
        worksheet_repeat_rows(m_ws, 0, 3);
        // &C centres the footer, the quoted part and &12 set font and size, and &P and &N stand
        // for the page number and the page count.
        worksheet_set_footer(m_ws, "&C&\"Times New Roman,Regular\"&12第&P页/共&N页");
    }

    // "S捻纸管" / "Z捻纸管": the twist letter in Arial, the rest in the sheet's font.
    void writeTwistHeader(lxw_col_t col, const char *letter)
    {
        lxw_rich_string_tuple first{m_arial, const_cast<char *>(letter)};
        // A named variable, because the run below holds only a pointer into its bytes.
        QByteArray rest = utf8(QStringLiteral("捻纸管"));
        lxw_rich_string_tuple second{m_runFont, rest.data()};
        // The library reads the runs up to the null pointer.
        lxw_rich_string_tuple *runs[] = {&first, &second, nullptr};
        check(worksheet_write_rich_string(m_ws, 2, col, runs, m_header));
    }

    // Held by reference: the layout must outlive the writer.
    const TUsageLayout &m_layout;
    QByteArray m_tmpdir = Platform::narrowPathOfExisting(QDir::tempPath()); // outlives the workbook
    std::unique_ptr<lxw_workbook, WorkbookDeleter> m_wb;
    lxw_worksheet *m_ws = nullptr;
    lxw_format *m_title = nullptr;
    lxw_format *m_moment = nullptr;
    lxw_format *m_header = nullptr;
    lxw_format *m_arial = nullptr;
    lxw_format *m_runFont = nullptr;
    QList<Formats> m_data;
};

} // namespace

const TUsageLayout &CurrentUsageLayout()
{
    // A function-local static, so the returned reference stays valid for the rest of the program.
    // The seven columns are the row number, two more under the leading headers, then colour and
    // weight for S and for Z.
    static const TUsageLayout layout{
        QStringLiteral("工作表1"),
        QStringLiteral("包覆工艺单当前纸管信息明细"),
        {QStringLiteral("行号"), QStringLiteral("批号"), QStringLiteral("单/双包")},
        {
            {8.02, H::Right, false, false, 10, {}},
            {15.14, H::General, true, false, 12, {}},
            {9.01, H::Center, false, false, 12, {}},
            {24.75, H::General, true, true, 12, {}},
            {6.58, H::Center, false, false, 12, {}},
            {24.75, H::Left, false, true, 12, {}},
            {6.58, H::Center, false, false, 12, {}},
        },
    };
    return layout;
}

const TUsageLayout &TechHistoryLayout()
{
    // Column B keeps the general format: a date format on it would show a digit-only batch number
    // as a date.
    static const TUsageLayout layout{
        QStringLiteral("工作表1"),
        QStringLiteral("包覆工艺单纸管信息历史明细"),
        {QStringLiteral("行号"), QStringLiteral("批号"), QStringLiteral("启用时间"), QStringLiteral("单/双包")},
        {
            {8.02, H::Right, false, false, 10, {}},
            {15.14, H::Left, false, false, 12, {}},
            {12.2, H::Center, false, false, 12, QStringLiteral("yyyy\\-mm\\-dd")},
            {9.01, H::Center, false, false, 12, {}},
            {24.75, H::General, true, true, 12, {}},
            {6.58, H::Center, false, false, 12, {}},
            {24.75, H::Left, false, true, 12, {}},
            {6.58, H::Center, false, false, 12, {}},
        },
    };
    return layout;
}

// A null, an invalid date and an empty text return the cell as default-constructed. Typed values
// keep their type, while texts are tried as number, date and date with time, in this order, before
// they are left as texts. A type without a case of its own goes the way of its string form.
TUsageCell ClassifyUsageValue(const QVariant &value)
{
    TUsageCell cell;
    if (value.isNull())
        return cell;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        cell.kind = TUsageCell::Kind::Number;
        // A cell holds a double, so a 64-bit integer beyond 2^53 may be rounded.
        cell.number = value.toDouble();
        return cell;
    case QMetaType::QDate:
        if (value.toDate().isValid()) {
            cell.kind = TUsageCell::Kind::Date;
            cell.date = value.toDate();
        }
        return cell;
    case QMetaType::QDateTime:
        if (const QDateTime dt = value.toDateTime(); dt.isValid()) {
            cell.kind = TUsageCell::Kind::DateTime;
            cell.date = dt.date();
            cell.time = dt.time();
        }
        return cell;
    default: break;
    }
    const QString text =
        value.metaType().id() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray()) : value.toString();
    if (text.isEmpty())
        return cell;
    // Also stores the parsed value in cell.number.
    if (readsAsNumber(text, cell.number)) {
        cell.kind = TUsageCell::Kind::Number;
        return cell;
    }
    // Length and first dash are a quick filter; the parser has the last word, so "2024-02-30"
    // stays a text.
    if (text.size() == 10 && text[4] == QLatin1Char('-')) {
        const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (d.isValid()) {
            cell.kind = TUsageCell::Kind::Date;
            cell.date = d;
            return cell;
        }
    }
    // The same for the 19 characters of "2024-01-15 08:30:00".
    if (text.size() == 19 && text[4] == QLatin1Char('-')) {
        const QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (dt.isValid()) {
            cell.kind = TUsageCell::Kind::DateTime;
            cell.date = dt.date();
            cell.time = dt.time();
            return cell;
        }
    }
    cell.kind = TUsageCell::Kind::Text;
    cell.text = text;
    return cell;
}

void WriteUsageWorkbook(const QString &path, const TUsageLayout &layout, const QDateTime &moment,
                        TUsageRowSource &source, const std::function<void(int, int)> &progress)
{
    const QFileInfo target(path);
    // Builds the exception without throwing it, so that each throw stays visible where it happens.
    const auto failed = [&](const QString &reason) {
        return EAppError(
            QStringLiteral("无法保存文件 %1: %2").arg(QDir::toNativeSeparators(target.absoluteFilePath()), reason));
    };
    // Written beside the target and moved over it when complete, with the mode of a new file.
    TAtomicFile file(target.absoluteFilePath());
    if (!file.open())
        throw failed(file.errorString());
    file.file().close(); // the XLSX library writes the file by its name
    {
        // The XLSX library opens the file by a name in the C library's terms (it exists by now).
        const QByteArray name = Platform::narrowPathOfExisting(file.temporaryPath());
        if (name.isEmpty())
            throw failed(QStringLiteral("系统无法用短文件名表示这个路径"));
        TWriter writer(name, layout);
        writer.writeHead(moment);
        // The total is used only for the progress reports; the loop itself runs until atEnd().
        const int total = source.start();
        if (progress)
            progress(0, total);
        int n = 0;
        for (; !source.atEnd(); source.next()) {
            ++n;
            // The four heading rows take the indexes 0 to 3, so the first record (n = 1) goes to
            // index 4, which is row 5 of the sheet.
            writer.writeRow(lxw_row_t(3 + n), n, source);
            if (progress)
                progress(n, total);
        }
        if (n == 0)
            writer.writeEmptyRow(4);
        // Closed explicitly, because the destructor would free the workbook without saving it and
        // could not report an error.
        writer.close();
    }
    // Runs after the writer's scope has ended, when the library is done with the file. An
    // exception before this point skips the commit.
    if (!file.commit())
        throw failed(file.errorString());
}
