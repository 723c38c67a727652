/*
 * Loads Qt's qtbase translation for Chinese (China) from Qt's translations directory, parented to
 * the application, and installs it; a failed load deletes the translator and returns false.
 */
#include "views/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication &application)
{
    // The interface is Chinese whatever the user's locale says.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    auto *translator = new QTranslator(&application);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
