#!/usr/bin/env python3
"""The layer check on the real tree, and on small trees with one planted violation each: includes,
forms and links that point the wrong way, and SQL statements in the folders that hold none; the
README's Layout in the order of tools/layers.txt."""

import os
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import check_layers  # noqa: E402

# A tree that keeps the order: a page above the widgets above the domain above the ERP wiring above
# the engine, with their tests.
CLEAN = {
    "base/app_error.h": "#pragma once\n",
    "database/sql_query.h": '#include "base/app_error.h"\n',
    "database/CMakeLists.txt": "add_library(database_core STATIC sql_query.h)\n"
                               "target_link_libraries(database_core PUBLIC base)\n",
    "erp/dm.h": '#include "database/sql_query.h"\n',
    "erp/CMakeLists.txt": "add_library(erp STATIC dm.h)\ntarget_link_libraries(erp PUBLIC database_core)\n",
    "model/record.h": '#include "erp/dm.h"\n#include "base/app_error.h"\n',
    "model/CMakeLists.txt": "add_library(model STATIC record.h)\ntarget_link_libraries(model PUBLIC erp base)\n",
    "base/CMakeLists.txt": "add_library(base STATIC app_error.h)\n",
    "widgets/grid.h": '#include "model/record.h"\n',
    "widgets/CMakeLists.txt": "add_library(widgets STATIC grid.h)\ntarget_link_libraries(widgets PUBLIC model Qt6::Widgets)\n",
    "catalogue/page.ui": "<ui><customwidget><header>widgets/grid.h</header></customwidget></ui>\n",
    "catalogue/page.cpp": '#include "ui_page.h"\n#include "widgets/grid.h"\n',
    "catalogue/CMakeLists.txt": "add_library(catalogue_page STATIC page.cpp)\n"
                                "target_link_libraries(catalogue_page PUBLIC widgets)\n",
    "rewound/rewound.cpp": '#include "widgets/grid.h"\n',
    "rewound/CMakeLists.txt": "add_library(rewound_page STATIC rewound.cpp)\n",
    "shell/main.cpp": '#include "catalogue/page.h"\n#include "ui_page.h"\n',
    "shell/CMakeLists.txt": "add_library(shell_main STATIC main.cpp)\n"
                            "target_link_libraries(shell_main PUBLIC catalogue_page rewound_page)\n",
    "tests/support/test_erp.h": '#include "base/app_error.h"\n',
    "tests/support/CMakeLists.txt": "add_library(test_support STATIC test_erp.h)\n",
    "tests/model/fixtures.h": '#include "tests/support/test_erp.h"\n#include "model/record.h"\n',
    "tests/model/CMakeLists.txt": "add_library(model_fixtures STATIC fixtures.h)\n"
                                  "tk_add_qtest(tst_record SOURCES tst_record.cpp LIBS model model_fixtures)\n",
    "tests/shell/tst_window.cpp": '#include "tests/model/fixtures.h"\n#include "shell/main.h"\n#include "ui_page.h"\n',
    "tests/shell/CMakeLists.txt": "tk_add_qtest(tst_window SOURCES tst_window.cpp LIBS shell_main model_fixtures DATABASE)\n",
}


def tree(files):
    root = tempfile.TemporaryDirectory()
    for rel, text in files.items():
        path = os.path.join(root.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    # Headers named by includes exist in the tree (the check skips headers it cannot find).
    for header in ("catalogue/page.h", "shell/main.h"):
        open(os.path.join(root.name, header), "a").close()
    return root


class LayerCheck(unittest.TestCase):
    def test_the_real_tree_keeps_the_order(self):
        self.assertEqual(check_layers.check(ROOT), [])

    def test_a_clean_tree_passes(self):
        with tree(CLEAN) as root:
            self.assertEqual(check_layers.check(root), [])

    def test_planted_violations_are_found(self):
        cases = [
            ("include up", "model/record.h", '#include "widgets/grid.h"\n', "model/record.h:1: includes widgets/grid.h: points up"),
            ("the engine reaching the ERP wiring", "database/sql_query.h", '#include "erp/dm.h"\n',
             "database/sql_query.h:1: includes erp/dm.h: points up"),
            ("the ERP wiring reaching the domain", "erp/dm.h", '#include "model/record.h"\n',
             "erp/dm.h:1: includes model/record.h: points up"),
            ("the engine linking the ERP wiring", "database/CMakeLists.txt",
             "add_library(database_core STATIC sql_query.h)\ntarget_link_libraries(database_core PUBLIC erp)\n",
             "database/CMakeLists.txt: database_core links erp (erp): points up"),
            ("include sideways between pages", "rewound/rewound.cpp", '#include "catalogue/page.h"\n',
             "rewound/rewound.cpp:1: includes catalogue/page.h: points sideways"),
            ("a page's form included by another page", "rewound/rewound.cpp", '#include "ui_page.h"\n',
             "rewound/rewound.cpp:1: includes ui_page.h: points sideways"),
            ("custom-widget header up", "model/form.ui", "<ui><header>catalogue/page.h</header></ui>\n",
             "model/form.ui:1: includes catalogue/page.h: points up"),
            ("link up", "base/CMakeLists.txt", "add_library(base STATIC app_error.h)\ntarget_link_libraries(base PUBLIC widgets)\n",
             "base/CMakeLists.txt: base links widgets (widgets): points up"),
            ("link sideways", "rewound/CMakeLists.txt",
             "add_library(rewound_page STATIC rewound.cpp)\ntarget_link_libraries(rewound_page PRIVATE catalogue_page)\n",
             "rewound/CMakeLists.txt: rewound_page links catalogue_page (catalogue): points sideways"),
            ("test reaching up", "tests/model/fixtures.h", '#include "widgets/grid.h"\n',
             "tests/model/fixtures.h:1: includes widgets/grid.h: points up"),
            ("test linking up", "tests/model/CMakeLists.txt",
             "add_library(model_fixtures STATIC fixtures.h)\ntk_add_qtest(tst_record SOURCES tst_record.cpp LIBS shell_main)\n",
             "tests/model/CMakeLists.txt: tst_record links shell_main (shell): points up"),
            ("test support linking widgets", "tests/support/CMakeLists.txt",
             "add_library(test_support STATIC test_erp.h)\ntarget_link_libraries(test_support PUBLIC widgets)\n",
             "tests/support/CMakeLists.txt: test_support links widgets (widgets): points up"),
            ("production using a test", "shell/main.cpp", '#include "tests/model/fixtures.h"\n',
             "shell/main.cpp:1: includes tests/model/fixtures.h: production code uses tests"),
        ]
        for name, rel, text, expected in cases:
            with self.subTest(name):
                files = dict(CLEAN)
                files[rel] = text
                with tree(files) as root:
                    self.assertEqual(check_layers.check(root), [expected])

    def test_sql_in_a_page_folder_is_found(self):
        line = "catalogue/page.cpp:2: SQL in catalogue/ (%s): statements belong to model/ or database/"
        cases = [
            ("select", 'q->setSQL(QStringLiteral("SELECT pt_code FROM yt_paper_tube"));\n',
             line % "SELECT pt_code FROM"),
            ("lower case", 'q->setSQL(u"select * from yt_rewind_cy_info"_s);\n', line % "select * from"),
            ("insert", 'const char *sql = "INSERT INTO yt_paper_tube(pt_code) VALUES(:c)";\n', line % "INSERT INTO"),
            ("insert ignore", 'q->setSQL(QStringLiteral("insert ignore into t(a) values(1)"));\n',
             line % "insert ignore into"),
            ("replace", 'q->setSQL(QStringLiteral("REPLACE INTO yt_paper_tube_usage(cy_no) VALUES(:c)"));\n',
             line % "REPLACE INTO"),
            ("update", 'q->setSQL(QStringLiteral("UPDATE yt_paper_tube SET pt_weight=:w"));\n',
             line % "UPDATE yt_paper_tube SET"),
            ("delete", 'q->setSQL(QStringLiteral("DELETE FROM yt_paper_tube WHERE pt_id=:id"));\n',
             line % "DELETE FROM"),
            ("split over a list", 'q->setSQL(QStringList{\n    QStringLiteral("SELECT T.apply_date, COUNT(*)"),\n'
                                  '    QStringLiteral("FROM yt_paper_tube_usage T")});\n',
             "catalogue/page.cpp:3: SQL in catalogue/ (SELECT T.apply_date, COUNT(*) FROM): "
             "statements belong to model/ or database/"),
            ("adjacent literals", 'q->setSQL(QStringLiteral("UPDATE yt_paper_tube "\n    "SET pt_weight=1"));\n',
             line % "UPDATE yt_paper_tube SET"),
            ("raw string", 'q->setSQL(QString::fromUtf8(R"sql(DELETE\nFROM t)sql"));\n', line % "DELETE FROM"),
        ]
        for name, code, expected in cases:
            with self.subTest(name):
                files = dict(CLEAN)
                files["catalogue/page.cpp"] = '#include "ui_page.h"\n' + code
                with tree(files) as root:
                    self.assertEqual(check_layers.check(root), [expected])
        for folder in ("process_sheet", "statistics", "rewound", "distribution", "shell", "widgets"):
            with self.subTest(folder):
                files = dict(CLEAN)
                files[folder + "/view.cpp"] = 'auto sql = QStringLiteral("SELECT a FROM b");\n'
                with tree(files) as root:
                    self.assertEqual(check_layers.check(root), [
                        "%s/view.cpp:1: SQL in %s/ (SELECT a FROM): statements belong to model/ or database/"
                        % (folder, folder)])

    def test_sql_where_it_belongs_and_plain_words_pass(self):
        files = dict(CLEAN)
        files["model/record.cpp"] = 'q->setSQL(QStringLiteral("SELECT pt_code FROM yt_paper_tube"));\n'
        files["tests/shell/tst_page.cpp"] = 'db.exec(u"DELETE FROM yt_paper_tube"_s);\n'
        files["catalogue/page.cpp"] = (
            '#include "ui_page.h"\n'
            '// The model reads it: SELECT pt_code FROM yt_paper_tube, and "UPDATE t SET x" is not ours.\n'
            '/* DELETE FROM t */\n'
            'message(QStringLiteral("从列表中选择纸管"), \'"\');\n'
            'tr("Update the settings"); other(QStringLiteral("select"));\n'
            'auto from = QStringLiteral("from");\n')
        with tree(files) as root:
            self.assertEqual(check_layers.check(root), [])


class ReadmeLayout(unittest.TestCase):
    LAYERS = [("platform",), ("base",), ("log", "resources"), ("shell",)]
    ALONE = {"upgrade_helper"}
    GOOD = ("# x\n## Layout\n- `upgrade_helper/` alone\n- `platform/` a, not `base/` yet\n- `base/` b\n"
            "- `resources/` and `log/` c\n- `shell/` d, and `tests/`\n## More\n- `shell/` again\n")

    def test_the_real_readme_follows_the_layers_file(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            self.assertEqual(check_layers.readme_order_errors(f.read()), [])

    def test_disagreements_are_found(self):
        cases = [
            ("in order", self.GOOD, []),
            ("two layers swapped", self.GOOD.replace("`base/` b", "`shellx/` b").replace("`shell/` d", "`base/` d")
             .replace("`shellx/` b", "`shell/` b"),
             ["README.md's Layout names resources/ after shell/, which stands above it"]),
            ("a folder left out", self.GOOD.replace("`resources/` and ", ""),
             ["README.md's Layout does not name resources/"]),
            ("no Layout", "# x\n## More\n", ["README.md has no Layout section"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(check_layers.readme_order_errors(text, self.LAYERS, self.ALONE), expected)


if __name__ == "__main__":
    unittest.main()
