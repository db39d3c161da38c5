#!/usr/bin/python3
"""Reads an XLSX workbook as a spreadsheet program would and prints what a user sees, as JSON.

    read_workbook.py FILE

Layout through openpyxl (Debian's python3-openpyxl); the rich-text runs of header cells and the
well-formedness of every XML part straight from the package, since openpyxl drops the runs.
"""

import datetime
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}


def colour(c):
    if c is None:
        return None
    return c.rgb if isinstance(c.rgb, str) else None


def excel_text(text):
    """The text a spreadsheet program shows: "_xHHHH_" stands for the character HHHH."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def cell_info(cell):
    v = cell.value
    if isinstance(v, datetime.datetime):
        kind, value = "d", v.isoformat(sep=" ")
    elif isinstance(v, (int, float)) and not isinstance(v, bool):
        kind, value = "n", v
    elif v is None:
        kind, value = "empty", None
    else:
        kind, value = "s", excel_text(v)
    b = cell.border
    return {
        "type": kind,
        "value": value,
        "numFormat": cell.number_format,
        "font": [cell.font.name, cell.font.sz],
        "h": cell.alignment.horizontal,
        "v": cell.alignment.vertical,
        "shrink": bool(cell.alignment.shrink_to_fit),
        "fill": [cell.fill.fill_type, colour(cell.fill.fgColor)],
        "border": [b.left.style, b.right.style, b.top.style, b.bottom.style],
    }


def runs_of(si):
    """Runs of a rich string: [text, font name, size] each."""
    out = []
    for r in si.findall("m:r", NS):
        rpr = r.find("m:rPr", NS)
        name = size = None
        if rpr is not None:
            f = rpr.find("m:rFont", NS)
            s = rpr.find("m:sz", NS)
            name = f.get("val") if f is not None else None
            size = float(s.get("val")) if s is not None else None
        out.append([r.find("m:t", NS).text, name, size])
    return out


def rich_runs(path, style_ids):
    """Rich-text runs by cell; fills style_ids with each cell's raw style index (openpyxl shows
    the cells a merge covers without their own style)."""
    runs = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith(".xml") or name.endswith(".rels"):
                ET.fromstring(z.read(name))  # raises on a part a program would have to repair
        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            shared = ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS)
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
        for c in sheet.iter("{%s}c" % NS["m"]):
            style_ids[c.get("r")] = int(c.get("s", "0"))
            si = None
            if c.get("t") == "inlineStr":
                si = c.find("m:is", NS)
            elif c.get("t") == "s":
                si = shared[int(c.find("m:v", NS).text)]
            if si is not None and si.find("m:r", NS) is not None:
                runs[c.get("r")] = runs_of(si)
    return runs


def main():
    path = sys.argv[1]
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    ps = ws.page_setup
    out = {
        "sheets": wb.sheetnames,
        "maxRow": ws.max_row,
        "maxColumn": ws.max_column,
        "merges": sorted(str(r) for r in ws.merged_cells.ranges),
        "widths": {k: round(d.width, 2) for k, d in ws.column_dimensions.items() if d.width},
        "heights": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height},
        "page": {
            "paperSize": int(ps.paperSize) if ps.paperSize is not None else None,
            "orientation": ps.orientation,
            # An absent attribute means the format's default of 1 page.
            "fitToWidth": 1 if ps.fitToWidth is None else int(ps.fitToWidth),
            "fitToHeight": 1 if ps.fitToHeight is None else int(ps.fitToHeight),
            "fitToPage": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
            "centredHorizontally": bool(ws.print_options.horizontalCentered),
            "titleRows": ws.print_title_rows,
            "footer": [ws.oddFooter.center.text, ws.oddFooter.center.font, ws.oddFooter.center.size],
        },
        "cells": {},
        "styleIds": {},
    }
    out["runs"] = rich_runs(path, out["styleIds"])
    for row in ws.iter_rows(min_row=1, max_row=ws.max_row):
        for cell in row:
            out["cells"][cell.coordinate] = cell_info(cell)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
