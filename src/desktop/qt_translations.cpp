/*
 * Loads Qt's Spanish catalogue and installs it in the application.
 */
#include "desktop/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tessam {

bool QtTranslations::install(QCoreApplication& app) {
    // The application owns the translator, because installing it does not transfer ownership.
    auto* translator = new QTranslator(&app);
    // load() tries qtbase_es_ES first, then shorter names such as qtbase_es.
    if (!translator->load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace tessam
