#pragma once

class QCoreApplication;

// Qt's own texts (the buttons of message boxes, the edits' context menus,
// the file, print and preview dialogs) in Chinese, like the program's own.
// Returns false when the translation files are not installed; Qt's texts
// then stay in English and nothing else changes.
bool installQtTranslations(QCoreApplication &application);
