/* The physical floor of a usage export: plain C calling libxlsxwriter in constant_memory mode with
 * the same cells and formats as the program's export, from cells already in memory (read from the
 * dump of tk_bench_export before the clock starts). Prints one JSON line like tk_bench_export.
 *
 *   tk_bench_export_floor current|history IN.tsv OUT.xlsx
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <xlsxwriter.h>

/* One cell of the dump. The kind decides which other member counts: 'n' uses number, 's' uses
   text, 'd' and 't' use when, and 0 uses none of them. */
typedef struct
{
    char kind; /* 0 empty, 'n', 's', 'd', 't' */
    double number;
    /* A heap copy made by unescape(), so it doesn't depend on the line buffer that the next
       getline() overwrites. */
    char *text;
    lxw_datetime when;
} cell_t;

/* Width and look of one output column. A NULL num_format leaves the format's default number
   display in place. */
typedef struct
{
    double width;
    int align; /* 0 general, 1 left, 2 centre, 3 right */
    int vcentre, shrink;
    double size;
    const char *num_format;
} column_t;

/* The first entry is the row number, which main() generates itself. A dump line therefore has one
   field fewer than there are entries: 6 fields for these 7 columns. */
static const column_t current_cols[] = {
    {8.02, 3, 0, 0, 10, NULL}, {15.14, 0, 1, 0, 12, NULL}, {9.01, 2, 0, 0, 12, NULL}, {24.75, 0, 1, 1, 12, NULL},
    {6.58, 2, 0, 0, 12, NULL}, {24.75, 1, 0, 1, 12, NULL}, {6.58, 2, 0, 0, 12, NULL}};
static const column_t history_cols[] = {
    {8.02, 3, 0, 0, 10, NULL},  {15.14, 1, 0, 0, 12, NULL}, {12.2, 2, 0, 0, 12, "yyyy\\-mm\\-dd"},
    {9.01, 2, 0, 0, 12, NULL},  {24.75, 0, 1, 1, 12, NULL}, {6.58, 2, 0, 0, 12, NULL},
    {24.75, 1, 0, 1, 12, NULL}, {6.58, 2, 0, 0, 12, NULL}};

/* Returns the number after "key:" in the process status, or -1 when the file can't be opened or
   has no such key. The colon test keeps a key from matching a longer name that begins with it. For
   "VmRSS:    5120 kB" atol skips the blanks, stops at the unit and gives 5120. */
static long status_kib(const char *key)
{
    char line[256];
    long v = -1;
    size_t n = strlen(key);
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':')
            v = atol(line + n + 1);
    fclose(f);
    return v;
}

/* User plus system time in milliseconds: 1 s and 250000 µs give 1000 + 250 = 1250. Callers use the
   difference of two readings. */
static double cpu_ms(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

/* On Linux, writing 5 here sets VmHWM back to the current resident size, so the later peak doesn't
   include what loading the dump needed. If the file can't be opened, the old peak stays. */
static void reset_peak(void)
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

/* Decodes n characters of s, which needn't end there, into a new string. An escape turns two
   characters into one, so n + 1 bytes are enough. The 4 characters a, backslash, t, b become a,
   tab, b. An unknown escape yields its second character, and a lone backslash at the end is kept. */
static char *unescape(const char *s, size_t n)
{
    char *out = malloc(n + 1), *o = out;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\\' && i + 1 < n) {
            ++i;
            *o++ = s[i] == 't' ? '\t' : s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : s[i];
        } else {
            *o++ = s[i];
        }
    }
    *o = 0;
    return out;
}

/* Builds a format owned by the workbook. The number format is a separate argument, so that one
   column description can serve plain, date and date-time cells. */
static lxw_format *data_format(lxw_workbook *wb, const column_t *c, const char *num_format)
{
    /* Indexed by column_t.align. Entry 0 is a filler, since the test below skips the call for
       general alignment. */
    static const uint8_t aligns[] = {0, LXW_ALIGN_LEFT, LXW_ALIGN_CENTER, LXW_ALIGN_RIGHT};
    lxw_format *f = workbook_add_format(wb);
    format_set_font_name(f, "微软雅黑");
    format_set_font_size(f, c->size);
    format_set_border(f, LXW_BORDER_THIN);
    if (c->align)
        format_set_align(f, aligns[c->align]);
    if (c->vcentre)
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    if (c->shrink)
        format_set_shrink(f);
    if (num_format)
        format_set_num_format(f, num_format);
    return f;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: tk_bench_export_floor current|history IN.tsv OUT.xlsx\n");
        return 2;
    }
    /* Any word other than "history" selects the current layout. */
    const int history = strcmp(argv[1], "history") == 0;
    const column_t *cols = history ? history_cols : current_cols;
    const int ncols = history ? 8 : 7;

    /* The rows in memory first. */
    FILE *in = fopen(argv[2], "r");
    if (!in) {
        perror(argv[2]);
        return 1;
    }
    /* A flat array with ncols - 1 cells for each row, so cell c of row r is at r * (ncols - 1) +
       c. The capacity counts rows, not cells. */
    size_t cap = 1024, rows = 0;
    cell_t *cells = malloc(cap * (ncols - 1) * sizeof(cell_t));
    char *line = NULL;
    size_t line_cap = 0;
    ssize_t len;
    /* getline() reuses and grows the same buffer, and returns -1 at the end of the file. An empty
       line still has its newline, so it counts as a row of empty cells. */
    while ((len = getline(&line, &line_cap, in)) > 0) {
        if (line[len - 1] == '\n')
            line[--len] = 0;
        /* Doubling (1024, 2048, 4096 rows) keeps the number of copies small. The block may move,
           so the row pointer is taken after this. */
        if (rows == cap) {
            cap *= 2;
            cells = realloc(cells, cap * (ncols - 1) * sizeof(cell_t));
        }
        cell_t *row = cells + rows * (ncols - 1);
        char *p = line;
        /* Splits on real tabs; a tab inside a text arrives escaped and doesn't split. When a line
           has too few fields, p stays on its terminator and the remaining cells come out empty. */
        for (int c = 0; c < ncols - 1; ++c) {
            char *end = strchr(p, '\t');
            size_t n = end ? (size_t)(end - p) : strlen(p);
            cell_t *cell = row + c;
            /* Zeroing makes an empty field kind 0, and leaves the time at 00:00:00 when a field
               holds just a date. */
            memset(cell, 0, sizeof *cell);
            if (n > 0) {
                cell->kind = p[0];
                /* The first character is the kind and the rest is the value: "n12.5" gives the
                   number 12.5. */
                if (p[0] == 'n')
                    cell->number = strtod(p + 1, NULL);
                else if (p[0] == 's')
                    cell->text = unescape(p + 1, n - 1);
                else
                    sscanf(p + 1, "%d-%d-%d %d:%d:%lf", &cell->when.year, &cell->when.month, &cell->when.day,
                           &cell->when.hour, &cell->when.min, &cell->when.sec);
            }
            p = end ? end + 1 : p + n;
        }
        ++rows;
    }
    fclose(in);

    /* The order matters: take the size with the rows loaded, reset the peak, then start the
       clocks. Loading thus counts in neither the times nor the peak above the baseline. */
    const long loaded = status_kib("VmRSS");
    reset_peak();
    struct timespec t0, t1;
    const double cpu0 = cpu_ms();
    clock_gettime(CLOCK_MONOTONIC, &t0);

    /* In this mode the library writes a row out once a later one begins, so cells must be written
       in row order; a row already passed can't be changed. */
    lxw_workbook_options options = {.constant_memory = LXW_TRUE};
    lxw_workbook *wb = workbook_new_opt(argv[3], &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "工作表1");
    lxw_format *title = workbook_add_format(wb), *moment = workbook_add_format(wb), *header = workbook_add_format(wb);
    lxw_format *arial = workbook_add_format(wb), *run = workbook_add_format(wb);
    format_set_font_name(title, "微软雅黑");
    format_set_font_size(title, 15);
    format_set_align(title, LXW_ALIGN_CENTER);
    format_set_align(title, LXW_ALIGN_VERTICAL_CENTER);
    format_set_font_name(moment, "微软雅黑");
    format_set_font_size(moment, 10.5);
    format_set_align(moment, LXW_ALIGN_CENTER);
    format_set_align(moment, LXW_ALIGN_VERTICAL_CENTER);
    format_set_num_format(moment, "yyyy\\-mm\\-dd\\ hh:mm:ss");
    format_set_font_name(header, "微软雅黑");
    format_set_font_size(header, 12);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0xEEEEEE);
    format_set_border(header, LXW_BORDER_THIN);
    format_set_font_name(arial, "Arial");
    format_set_font_size(arial, 12);
    format_set_font_name(run, "微软雅黑");
    format_set_font_size(run, 12);
    lxw_format *plain[8], *date[8], *datetime[8];
    /* A cell has one format for both its look and its number display, so each column needs three
       variants, made once and shared by its cells. */
    for (int c = 0; c < ncols; ++c) {
        plain[c] = data_format(wb, &cols[c], cols[c].num_format);
        date[c] = data_format(wb, &cols[c], "YYYY-MM-DD");
        datetime[c] = data_format(wb, &cols[c], "yyyy\\-mm\\-dd\\ hh:mm:ss");
        worksheet_set_column(ws, c, c, cols[c].width, NULL);
    }
    worksheet_set_paper(ws, 9);
    worksheet_set_portrait(ws);
    /* One page wide; 0 lets the height take as many pages as needed. */
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_center_horizontally(ws);
    worksheet_repeat_rows(ws, 0, 3);
    worksheet_set_footer(ws, "&C&\"Times New Roman,Regular\"&12第&P页/共&N页");

    /* The last four columns are two pairs, and lead is the number of columns before them. For
       current, 7 columns give last 6 and lead 3; for history, 8 give 7 and 4. */
    const int last = ncols - 1, lead = ncols - 4;
    worksheet_set_row(ws, 0, 21.1, NULL);
    worksheet_merge_range(ws, 0, 0, 0, last, history ? "包覆工艺单纸管信息历史明细" : "包覆工艺单当前纸管信息明细",
                          title);
    worksheet_set_row(ws, 1, 16.15, NULL);
    /* A merge takes just a string, so the range is merged empty and its first cell is then
       overwritten with the date. */
    worksheet_merge_range(ws, 1, 0, 1, last, "", moment);
    lxw_datetime at = {2023, 4, 8, 9, 46, 56};
    worksheet_write_datetime(ws, 1, 0, &at, moment);
    worksheet_set_row(ws, 2, 16.95, NULL);
    static const char *lead_current[] = {"行号", "批号", "单/双包"};
    static const char *lead_history[] = {"行号", "批号", "启用时间", "单/双包"};
    const char **leads = history ? lead_history : lead_current;
    /* Merged empty first, because the rich strings below have to replace the first cell of each
       range. */
    worksheet_merge_range(ws, 2, lead, 2, lead + 1, "", header);
    worksheet_merge_range(ws, 2, lead + 2, 2, lead + 3, "", header);
    /* These labels go in while row 2 is still the current row. The two-row merges further down
       come after row 3 has begun, too late to write into row 2. */
    for (int c = 0; c < lead; ++c)
        worksheet_write_string(ws, 2, c, leads[c], header);
    /* Pair g starts at column lead + 2 * g: 3 and 5 for current, 4 and 6 for history. The array of
       runs has to end with NULL. */
    for (int g = 0; g < 2; ++g) {
        lxw_rich_string_tuple a = {arial, g ? "Z" : "S"}, b = {run, "捻纸管"};
        lxw_rich_string_tuple *runs[] = {&a, &b, NULL};
        worksheet_write_rich_string(ws, 2, lead + 2 * g, runs, header);
    }
    worksheet_set_row(ws, 3, 19.4, NULL);
    for (int c = 0; c < lead; ++c) {
        worksheet_merge_range(ws, 2, c, 3, c, leads[c], header);
        worksheet_write_blank(ws, 3, c, header);
    }
    for (int g = 0; g < 2; ++g) {
        worksheet_write_string(ws, 3, lead + 2 * g, "颜色", header);
        worksheet_write_string(ws, 3, lead + 2 * g + 1, "克重", header);
    }

    /* Rows 0 to 3 are the heading, so record r goes to sheet row 4 + r and carries the number r +
       1. */
    for (size_t r = 0; r < rows; ++r) {
        const lxw_row_t row = (lxw_row_t)(4 + r);
        worksheet_write_number(ws, row, 0, (double)(r + 1), plain[0]);
        const cell_t *cr = cells + r * (ncols - 1);
        for (int c = 1; c < ncols; ++c) {
            /* Column 0 isn't in the dump, so sheet column c takes dumped field c - 1. */
            const cell_t *cell = cr + c - 1;
            switch (cell->kind) {
            case 'n': worksheet_write_number(ws, row, c, cell->number, plain[c]); break;
            case 's': worksheet_write_string(ws, row, c, cell->text, plain[c]); break;
            case 'd': worksheet_write_datetime(ws, row, c, (lxw_datetime *)&cell->when, date[c]); break;
            case 't': worksheet_write_datetime(ws, row, c, (lxw_datetime *)&cell->when, datetime[c]); break;
            default: worksheet_write_blank(ws, row, c, plain[c]); break;
            }
        }
    }
    /* With no records, one bordered blank row still follows the heading. */
    if (rows == 0)
        for (int c = 0; c < ncols; ++c)
            worksheet_write_blank(ws, 4, c, plain[c]);
    /* Closing assembles the file and frees the workbook, so it belongs to the measured time, and
       wb can't be used afterwards. */
    const lxw_error err = workbook_close(wb);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (err) {
        fprintf(stderr, "tk_bench_export_floor: %s\n", lxw_strerror(err));
        return 1;
    }
    const long peak = status_kib("VmHWM");
    /* The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s is 1000 -
       800 = 200 ms. */
    printf("{\"what\":\"floor\",\"rows\":%zu,\"ms\":%.1f,\"cpu_ms\":%.1f,\"rss_loaded_kib\":%ld,\"peak_kib\":%ld,"
           "\"peak_above_loaded_kib\":%ld}\n",
           rows, (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6, cpu_ms() - cpu0, loaded, peak,
           peak - loaded);
    return 0;
}
