#!/usr/bin/python3
"""The peer a user would otherwise script: openpyxl (Debian's python3-openpyxl) in write-only mode
writing the same cells with the same styles as the program's usage export, from cells already in
memory (the dump of tk_bench_export, read before the clock starts). Write-only sheets cannot merge
cells and openpyxl 3.0 has no rich-text runs; everything else of rows 1 to 4 is written. Prints one
JSON line like tk_bench_export.

    usage_export_openpyxl.py current|history IN.tsv OUT.xlsx
"""

import datetime
import json
import sys
import time

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

CURRENT = [(8.02, "right", None, False, 10, None), (15.14, None, "center", False, 12, None),
           (9.01, "center", None, False, 12, None), (24.75, None, "center", True, 12, None),
           (6.58, "center", None, False, 12, None), (24.75, "left", None, True, 12, None),
           (6.58, "center", None, False, 12, None)]
HISTORY = [(8.02, "right", None, False, 10, None), (15.14, "left", None, False, 12, None),
           (12.2, "center", None, False, 12, "yyyy\\-mm\\-dd"), (9.01, "center", None, False, 12, None),
           (24.75, None, "center", True, 12, None), (6.58, "center", None, False, 12, None),
           (24.75, "left", None, True, 12, None), (6.58, "center", None, False, 12, None)]


def status_kib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            i += 1
            out.append({"t": "\t", "n": "\n", "r": "\r"}.get(s[i], s[i]))
        else:
            out.append(s[i])
        i += 1
    return "".join(out)


def parse(cell):
    if not cell:
        return None
    kind, body = cell[0], cell[1:]
    if kind == "n":
        v = float(body)
        return ("n", int(v) if v.is_integer() else v)
    if kind == "s":
        return ("s", unescape(body))
    if kind == "d":
        return ("d", datetime.datetime.strptime(body, "%Y-%m-%d"))
    return ("t", datetime.datetime.strptime(body, "%Y-%m-%d %H:%M:%S"))


def main():
    history = sys.argv[1] == "history"
    cols = HISTORY if history else CURRENT
    with open(sys.argv[2], encoding="utf-8") as f:
        rows = [[parse(c) for c in line.rstrip("\n").split("\t")] for line in f]

    loaded = status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    t0 = time.perf_counter()
    c0 = time.process_time()

    thin = Side(style="thin")
    border = Border(left=thin, right=thin, top=thin, bottom=thin)
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("工作表1")
    for i, c in enumerate(cols):
        ws.column_dimensions[chr(65 + i)].width = c[0]
    ws.page_setup.paperSize = 9
    ws.page_setup.orientation = "portrait"
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 0
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    ws.print_options.horizontalCentered = True
    ws.print_title_rows = "1:4"
    ws.oddFooter.center.text = "第&P页/共&N页"
    ws.oddFooter.center.font = "Times New Roman,Regular"
    ws.oddFooter.center.size = 12

    def styled(value, font, align=None, fill=None, border_=None, number_format=None):
        c = WriteOnlyCell(ws, value=value)
        c.font = font
        if align:
            c.alignment = align
        if fill:
            c.fill = fill
        if border_:
            c.border = border_
        if number_format:
            c.number_format = number_format
        return c

    centre = Alignment(horizontal="center", vertical="center")
    n = len(cols)
    ws.row_dimensions[1].height = 21.1
    ws.append([styled("包覆工艺单纸管信息历史明细" if history else "包覆工艺单当前纸管信息明细",
                      Font(name="微软雅黑", size=15), centre)] + [None] * (n - 1))
    ws.append([styled(datetime.datetime(2023, 4, 8, 9, 46, 56), Font(name="微软雅黑", size=10.5), centre,
                      number_format="yyyy\\-mm\\-dd\\ hh:mm:ss")] + [None] * (n - 1))
    hfont = Font(name="微软雅黑", size=12)
    hfill = PatternFill("solid", fgColor="FFEEEEEE")
    lead = ["行号", "批号", "启用时间", "单/双包"] if history else ["行号", "批号", "单/双包"]
    ws.append([styled(t, hfont, centre, hfill, border) for t in lead + ["S捻纸管", None, "Z捻纸管", None]])
    ws.append([styled(None, hfont, centre, hfill, border) for _ in lead] +
              [styled(t, hfont, centre, hfill, border) for t in ["颜色", "克重", "颜色", "克重"]])

    fonts = [Font(name="微软雅黑", size=c[4]) for c in cols]
    aligns = [Alignment(horizontal=c[1], vertical=c[2], shrink_to_fit=c[3]) for c in cols]
    for i, row in enumerate(rows, 1):
        out = [styled(i, fonts[0], aligns[0], border_=border)]
        for c, cell in enumerate(row, 1):
            if cell is None:
                out.append(styled(None, fonts[c], aligns[c], border_=border, number_format=cols[c][5]))
            elif cell[0] == "d":
                out.append(styled(cell[1], fonts[c], aligns[c], border_=border, number_format="YYYY-MM-DD"))
            elif cell[0] == "t":
                out.append(styled(cell[1], fonts[c], aligns[c], border_=border,
                                  number_format="yyyy\\-mm\\-dd\\ hh:mm:ss"))
            else:
                out.append(styled(cell[1], fonts[c], aligns[c], border_=border, number_format=cols[c][5]))
        ws.append(out)
    wb.save(sys.argv[3])
    ms = (time.perf_counter() - t0) * 1000
    cpu = (time.process_time() - c0) * 1000
    peak = status_kib("VmHWM")
    print(json.dumps({"what": "openpyxl", "rows": len(rows), "ms": round(ms, 1), "cpu_ms": round(cpu, 1),
                      "rss_loaded_kib": loaded,
                      "peak_kib": peak, "peak_above_loaded_kib": peak - loaded}))


if __name__ == "__main__":
    main()
