#pragma once

class QCoreApplication;

namespace tessam {

// Qt's own texts (the standard file and folder dialogs, their buttons) in
// Spanish, from the translations the distribution ships, whatever the
// desktop's language: everything else the user reads is Spanish too.
class QtTranslations {
public:
    // False when the distribution's Spanish catalogue is missing; Qt then
    // keeps its English texts.
    static bool install(QCoreApplication& app);
};

}  // namespace tessam
