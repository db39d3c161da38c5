#pragma once

class QCoreApplication;

// Loads Qt's own Chinese texts (the standard buttons, the file dialog, the context menus of edits)
// into app, whatever the user's locale: the program's own texts are Chinese, and a box that reads
// "OK" under a Chinese question is a box half in a foreign language. Looks beside the program first
// (a Windows installation ships qtbase_zh_CN.qm in its "translations" folder), then in Qt's own
// translations folder (Debian's qt6-translations-l10n). Answers whether the file was found.
bool installQtTranslations(QCoreApplication &app);
