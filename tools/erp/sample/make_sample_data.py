#!/usr/bin/env python3
"""Writes sample_data.sql: a deterministic, plausible ERP data set for newcrm.

Standard library only, fixed seed: running it again gives the same file byte for byte.
Every date is written relative to CURDATE(), so "today" and "tomorrow" hold on any day the
data is loaded.

    python3 make_sample_data.py [output.sql]     (default: sample_data.sql beside this script)
"""

import json
import random
import sys
from pathlib import Path

SEED = 20231105
ROWS_PER_INSERT = 50

MATERIAL_TYPES = [("1", "锦纶"), ("2", "涤纶"), ("3", "氨纶"), ("4", "锦纶66"), ("5", "再生锦纶")]
MATERIAL_PROPERTIES = [("1", "半光"), ("2", "有光"), ("3", "全消光"), ("4", "高弹"), ("5", "低弹"),
                       ("6", "阳离子"), ("7", "原液黑")]
OTHER_CONFIG = {
    "包装方式": [("1", "纸箱"), ("2", "托盘"), ("3", "编织袋")],
    "产品等级": [("1", "AA"), ("2", "A"), ("3", "B"), ("4", "等外")],
}

TUBE_SPECS = [("Φ47×170", 18, 24), ("Φ54×170", 24, 32), ("Φ54×190", 28, 36),
              ("Φ60×230", 36, 46), ("Φ70×250", 46, 60)]

# Mostly letters and digits; a few carry a colour name after the code, as the plant writes them.
TUBE_CODES = ["A01", "A03", "A05", "A08", "A12", "A12红", "A15", "B02", "B05", "B07", "B07蓝",
              "B11", "C03", "C05", "C05绿", "C09", "C16", "D04", "D10", "E06", "E08", "F01",
              "F12", "G03", "G20", "H05", "HB2", "HB5", "HB-2", "K18", "M2", "P07", "R03", "S15",
              "T09", "W2", "W6", "Y10", "Z04", "红3"]

CUSTOMERS = ["宏达织造", "新锦程纺织", "华丽袜业", "浙南针织", "恒泰经编", "美佳内衣", "锦绣花边"]
OPERATORS = ["张敏", "李娟", "王磊", "陈晓燕", "刘洋"]


def sql_str(value):
    """A MariaDB string literal (backslash escapes on: the file sets a sql_mode without
    NO_BACKSLASH_ESCAPES)."""
    if value is None:
        return "NULL"
    text = str(value)
    text = (text.replace("\\", "\\\\").replace("'", "\\'")
            .replace("\r", "\\r").replace("\n", "\\n").replace("\0", "\\0"))
    return "'" + text + "'"


def day(offset):
    """SQL for the server's date plus offset days."""
    if offset == 0:
        return "CURDATE()"
    sign = "+" if offset > 0 else "-"
    return f"CURDATE() {sign} INTERVAL {abs(offset)} DAY"


def moment(offset, rng):
    return f"TIMESTAMP({day(offset)}, '{rng.randint(7, 21):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}')"


def inserts(table, columns, rows):
    """Multi-row INSERT statements; each row is a list of ready SQL expressions."""
    out = []
    for start in range(0, len(rows), ROWS_PER_INSERT):
        chunk = rows[start:start + ROWS_PER_INSERT]
        out.append(f"INSERT INTO {table} ({', '.join(columns)}) VALUES")
        out.append(",\n".join("  (" + ", ".join(r) + ")" for r in chunk) + ";")
    return out


def make_tubes(rng):
    tubes = []
    for i, code in enumerate(TUBE_CODES, start=1):
        spec, low, high = TUBE_SPECS[rng.randrange(len(TUBE_SPECS))]
        dev = rng.choice([1, 2, 2, 2, 3])
        tubes.append({"id": i, "code": code, "spec": spec, "weight": rng.randint(low, high),
                      "left": -dev, "right": rng.choice([dev, dev, dev + 1])})
    return tubes


def make_batch_numbers(rng, count):
    numbers = []
    seen = set()
    while len(numbers) < count:
        if rng.random() < 0.7:
            yymm = rng.choice(["2309", "2310", "2311", "2312", "2401", "2402"])
            number = f"{yymm}{rng.choice('ABCDK')}{rng.randint(1, 180):03d}"
        else:
            number = f"{rng.choice('DSW')}{rng.choice(['23', '24'])}-{rng.randint(1, 12):02d}{rng.randint(1, 28):02d}"
        if number not in seen:
            seen.add(number)
            numbers.append(number)
    return numbers


def make_spec(rng, double):
    core = rng.choice([20, 30, 40, 70])
    cover = rng.choice([20, 30, 40, 50, 70])
    filaments = rng.choice([12, 24, 34, 40, 48])
    if double:
        return f"{core}D+{cover}D/{filaments}F*2"
    return rng.choice([f"{core}D/{filaments}F+{cover}D", f"{core}D+{cover}D/{filaments}F"])


def weight_ranges(rng):
    count = rng.choice([1, 2, 2, 3])
    low = rng.choice([100, 150, 480, 980, 1450])
    parts = []
    for _ in range(count):
        high = low + rng.choice([50, 99, 100])
        parts.append(f"{low}-{high}")
        low = high + 1
    return ",".join(parts)


def make_sheet(rng, tubes, double):
    """parameters_json of one process sheet plus what the usage history needs to know of it."""
    p = {}
    p["p1"] = rng.choice(["包覆机", "空包机"])
    p["p10"] = f"{rng.uniform(2.8, 3.6):.1f}"
    p["p12"] = str(rng.choice([9000, 10000, 12000, 14000]))
    p["p15"] = str(rng.randint(380, 900))

    if double:
        # Double-covered: both coverings, S then Z, one tube kind for both.
        p["p302"] = rng.choice(["1", "1", "1", "1", 1, "2"])
        p["p294"], p["p300"] = "1", "2"
        p["p303"], p["p304"] = rng.choice(["1", "1", "2"]), rng.choice(["1", "2", "3", "4"])
        p["p305"], p["p306"] = p["p303"], p["p304"]
        coverings = "SZ"
    else:
        flag = rng.choice(["0", "0", "0", None, None, "", 0])
        if flag is not None:
            p["p302"] = flag
        form = rng.choices(["S", "Z", "ZZ", "none", "S-"], weights=[40, 40, 6, 6, 8])[0]
        if form == "S":
            p["p294"] = "1"
        elif form == "Z":
            p["p300"] = "2"
        elif form == "ZZ":
            p["p294"], p["p300"] = "2", "2"
        elif form == "S-":
            p["p294"], p["p300"] = rng.choice(["1", 1]), ""
        coverings = {"S": "S", "Z": "Z", "ZZ": "ZZ", "none": "", "S-": "S"}[form]
        if "p300" in p and p["p300"] == "2" and "p294" not in p:
            p["p305"], p["p306"] = rng.choice(["1", "2", "4"]), rng.choice(["1", "2", "3", "5", "6", "7"])
        else:
            p["p303"], p["p304"] = rng.choice(["1", "2", "4", "5"]), rng.choice(["1", "2", "3", "5", "6", "7"])

    # Tubes: most sheets have them set, some not yet; "/" means a covering without tube.
    state = rng.choices(["set", "unset", "noweight"], weights=[82, 10, 8])[0]
    tube = rng.choice(tubes)
    weight = "" if state == "noweight" else str(tube["weight"])
    usage = {"double": bool(double), "s": None, "z": None}
    if state == "unset":
        if rng.random() < 0.5:
            p["p29"], p["p299"] = "", ""
    elif double:
        p["p29"], p["p299"], p["p320"], p["p321"] = tube["code"], tube["code"], weight, weight
        usage["s"] = usage["z"] = tube
    else:
        # covering 1 / covering 2 tube, per twist form
        if coverings == "S":
            p["p29"], p["p320"], p["p299"], p["p321"] = tube["code"], weight, "/", ""
            usage["s"] = tube
        elif coverings == "Z":
            p["p29"], p["p320"], p["p299"], p["p321"] = "/", "", tube["code"], weight
            usage["z"] = tube
        elif coverings == "ZZ":
            p["p29"], p["p320"], p["p299"], p["p321"] = tube["code"], weight, tube["code"], weight
            usage["z"] = tube
        else:
            p["p29"], p["p299"] = "/", "/"
        if state == "noweight" and rng.random() < 0.5:
            p.pop("p320", None)
            p.pop("p321", None)

    # p34: bobbin weight text; the suffix "+3" marks fixed-weight yarn.
    hpw = rng.random() < 0.25
    if hpw:
        p["p34"] = rng.choice(["1.5+3", "1.8+3", "2.0+3", "2.5+3", "A+3"])
        if rng.random() < 0.85:
            p["p319"] = weight_ranges(rng)
        else:
            p["p319"] = ""
    else:
        p["p34"] = rng.choice(["1.0", "1.5", "2.0", "2.5", "3+30", "1.5+3 ", "1.2+2"])
        if rng.random() < 0.3:
            p["p319"] = ""
    if rng.random() < 0.08:
        p["p40"] = rng.choice(["客户𡋾记加急", "注意张力", "首单，先打样", "含\"引号\"的备注"])
    return dict(sorted(p.items(), key=lambda kv: int(kv[0][1:]))), usage


def main():
    rng = random.Random(SEED)
    out_path = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("sample_data.sql")
    lines = [
        "-- Sample data for the ERP database newcrm. Written by make_sample_data.py; do not edit by hand.",
        "-- Dates are relative to CURDATE(), so today's and tomorrow's plans exist on any day.",
        "SET NAMES utf8mb4;",
        "SET SESSION sql_mode = 'STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION';",
        "",
    ]

    config = []
    for category, items in [("原料类型", MATERIAL_TYPES), ("原料特性", MATERIAL_PROPERTIES)] + list(OTHER_CONFIG.items()):
        for order, (code, text) in enumerate(items):
            config.append([sql_str(category), sql_str(code), sql_str(text), str(order)])
    lines += inserts("ct_config_item", ["category", "code", "display_text", "disp_ord"], config)
    lines.append("")

    tubes = make_tubes(rng)
    lines += inserts("yt_paper_tube", ["pt_id", "pt_code", "pt_spec", "pt_weight", "left_deviation", "right_deviation"],
                     [[str(t["id"]), sql_str(t["code"]), sql_str(t["spec"]), str(t["weight"]), str(t["left"]),
                       str(t["right"])] for t in tubes])
    lines.append("")

    sheet_count = 300
    numbers = make_batch_numbers(rng, sheet_count - 1)
    # The ERP holds one batch number on two sheets (re-issued sheet); the program must cope.
    numbers.insert(rng.randrange(100, 200), numbers[17])
    sheets = []
    rows = []
    for i, number in enumerate(numbers, start=1):
        double = rng.random() < 0.3
        if i in (42, 43):
            params, usage = {}, {"double": False, "s": None, "z": None}    # sheet just created
        else:
            params, usage = make_sheet(rng, tubes, double)
        spec = make_spec(rng, usage["double"])
        sheets.append({"id": i, "batch": number, "spec": spec, "params": params, "usage": usage})
        # Sheet 43 is an old record whose parameters were never filled in.
        json_text = None if i == 43 else json.dumps(params, ensure_ascii=False, separators=(",", ":"))
        created = -rng.randint(3, 120)
        rows.append([str(i), sql_str(number), sql_str(spec), sql_str(json_text), sql_str(rng.choice(CUSTOMERS)),
                     sql_str(rng.choice(OPERATORS)), moment(created, rng), moment(created + rng.randint(0, 2), rng)])
    # A batch number with a 4-byte character (emoji, or the CJK Extension B of names) must survive
    # every trip. Added after all random draws, so the other rows stay as they were.
    emoji = {"id": sheet_count + 1, "batch": "2312🌸01", "spec": sheets[4]["spec"], "params": sheets[4]["params"],
             "usage": sheets[4]["usage"]}
    rows.append([str(emoji["id"]), sql_str(emoji["batch"]), sql_str(emoji["spec"]),
                 sql_str(json.dumps(emoji["params"], ensure_ascii=False, separators=(",", ":"))),
                 sql_str(CUSTOMERS[0]), sql_str(OPERATORS[0]), "NOW()", "NOW()"])
    # Sheets that share one tube kind on every kind of covering, so that replacing it on every sheet
    # (the catalogue's 批量替换纸管) shows at once: S only, Z only, S and Z, double-covered, and S beside
    # another Z tube. Added after all random draws as well.
    shared = next(t for t in tubes if t["code"] == "A05")
    other = next(t for t in tubes if t["code"] == "B05")
    w, wo = str(shared["weight"]), str(other["weight"])
    shared_sheets = [
        ("2402R001", False, {"p294": "1", "p29": "A05", "p320": w, "p299": "/", "p321": ""}),
        ("2402R002", False, {"p300": "2", "p29": "/", "p320": "", "p299": "A05", "p321": w}),
        ("2402R003", False, {"p294": "1", "p300": "2", "p29": "A05", "p320": w, "p299": "A05", "p321": w}),
        ("2402R004", True, {"p302": "1", "p294": "1", "p300": "2", "p29": "A05", "p320": w, "p299": "A05", "p321": w}),
        ("2402R005", False, {"p294": "1", "p300": "2", "p29": "A05", "p320": w, "p299": "B05", "p321": wo}),
    ]
    for n, (number, double, tube_params) in enumerate(shared_sheets, start=emoji["id"] + 1):
        params = {"p1": "包覆机", "p302": "0", "p303": "1", "p304": "2", "p34": "2.0"}
        params.update(tube_params)
        params = dict(sorted(params.items(), key=lambda kv: int(kv[0][1:])))
        rows.append([str(n), sql_str(number), sql_str("40D+20D/24F*2" if double else "40D/24F+20D"),
                     sql_str(json.dumps(params, ensure_ascii=False, separators=(",", ":"))),
                     sql_str(CUSTOMERS[1]), sql_str(OPERATORS[1]), "NOW()", "NOW()"])
    lines += inserts("ct_technology", ["id", "batch_num", "spec", "parameters_json", "customer", "created_by",
                                       "create_time", "update_time"], rows)
    lines.append("")

    # Start plans: one a day for the last 20 days, two today, one tomorrow, and last of all a
    # late entry for yesterday, so the plan with the greatest id is not the one with the latest date.
    plan_days = list(range(-20, 0)) + [0, 0, 1, -1]
    plan_rows, detail_rows = [], []
    detail_id = 0
    for plan_id, offset in enumerate(plan_days, start=1):
        remark = "补录" if plan_id == len(plan_days) else None
        plan_rows.append([str(plan_id), day(offset), sql_str(f"KJ{plan_id:04d}"),
                          sql_str(rng.choice(["包覆一车间", "包覆二车间"])), sql_str(remark), moment(min(offset, 0) - 1, rng)])
        for sheet in rng.sample(sheets, rng.randint(10, 40)):
            detail_id += 1
            detail_rows.append([str(detail_id), str(plan_id), str(sheet["id"]), sql_str(f"C{rng.randint(1, 24):02d}"),
                                str(rng.choice([96, 192, 288, 384, 480]))])
    for plan_id in range(len(plan_days) - 3, len(plan_days) + 1):  # today's, tomorrow's and the late entry
        detail_id += 1
        detail_rows.append([str(detail_id), str(plan_id), str(emoji["id"]), sql_str("C01"), "96"])
    lines += inserts("ct_plan", ["id", "date_time", "plan_no", "workshop", "remark", "create_time"], plan_rows)
    lines += inserts("ct_plan_detail", ["id", "plan_id", "plan_action_technology_id", "machine_no", "spindles"],
                     detail_rows)
    lines.append("")

    # Tube assignments recorded in the past, as the program writes them.
    usage_rows = []
    with_tubes = [s for s in sheets if s["usage"]["s"] or s["usage"]["z"]]
    for sheet in rng.sample(with_tubes, 100):
        u = sheet["usage"]
        for offset in sorted(rng.sample(range(1, 61), rng.choice([1, 1, 2, 3])), reverse=True):
            def pick(tube):
                # An earlier assignment may have used another tube kind.
                return tube if rng.random() < 0.7 else rng.choice(tubes)
            s = pick(u["s"]) if u["s"] else None
            z = (s if u["double"] else pick(u["z"])) if u["z"] else None
            usage_rows.append([sql_str(sheet["batch"]), day(-offset), "1" if u["double"] else "0",
                               sql_str(s["code"]) if s else "NULL", str(s["weight"]) if s else "NULL",
                               sql_str(z["code"]) if z else "NULL", str(z["weight"]) if z else "NULL",
                               moment(-offset, rng)])
    lines += inserts("yt_paper_tube_usage", ["cy_no", "apply_date", "double_covered", "pt_code_s", "pt_weight_s",
                                             "pt_code_z", "pt_weight_z", "rec_time"], usage_rows)
    lines.append("")

    # Rewound batches: source batch numbers ascending, each ended by CR LF.
    material = dict(MATERIAL_TYPES)
    prop = dict(MATERIAL_PROPERTIES)
    rewind_rows = []
    for n in range(1, 7):
        sources = sorted(s["batch"] for s in rng.sample(sheets[:250], rng.choice([1, 2, 2, 3, 4])))
        first = next(s for s in sheets if s["batch"] == sources[0])
        fp = first["params"]
        if fp.get("p303"):
            attr = material.get(str(fp.get("p303")), "") + prop.get(str(fp.get("p304")), "")
        else:
            attr = material.get(str(fp.get("p305")), "") + prop.get(str(fp.get("p306")), "")
        double = first["usage"]["double"]
        ts = rng.choice(tubes)
        tz = ts if double else rng.choice(tubes)
        ori = "" if n == 6 else "".join(b + "\r\n" for b in sources)
        rewind_rows.append([sql_str(f"R24{n:02d}{rng.randint(100, 999)}"), sql_str(first["spec"][:20]), sql_str(attr),
                            "1" if double else "0", sql_str(ts["code"]), str(ts["weight"]), sql_str(tz["code"]),
                            str(tz["weight"]), sql_str(ori)])
    lines += inserts("yt_rewind_cy_info", ["cy_no", "cy_spec", "nylon_attr", "double_covered", "pt_code_s",
                                           "pt_weight_s", "pt_code_z", "pt_weight_z", "ori_cy_no"], rewind_rows)
    lines.append("")

    # Privileges of other ERP modules share the table.
    priv_rows = []
    for module, names in [("生产管理", ["查看开机计划", "修改开机计划", "审核工艺单"]),
                          ("仓库管理", ["入库", "出库", "盘点", "查看库存"])]:
        for order, name in enumerate(names):
            priv_rows.append([sql_str(module), str(order), sql_str(name), sql_str(f"{module}.{name}")])
    lines += inserts("yt_sys_priv", ["module_name", "disp_ord", "priv_name", "full_priv_name"], priv_rows)
    lines.append("")

    out_path.write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
