/*
 * Turns the arguments into a LaunchOptions record and lays that record over the settings values.
 * Parsing checks only the shape of the command line: the port and the paths stay plain text and
 * are not validated here. An empty optional means the option was not given, and WithOptions then
 * keeps the setting as it is.
 */
#include "app/LaunchOptions.h"

#include <utility>

namespace app {

namespace {

[[noreturn]] void Refuse(const String& what) {
  ECommandLineError::Toss(what + u"\n" + String(kCommandLineUsage));
}

}  // namespace

LaunchOptions ParseCommandLine(const std::vector<String>& arguments) {
  LaunchOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const String& argument = arguments[i];
    if (argument == u"--demarrer") {
      options.demarrer = true;
      continue;
    }
    if (argument == u"--help" || argument == u"-h") {
      options.help = true;
      continue;
    }
    if (argument == u"--version") {
      options.version = true;
      continue;
    }
    std::optional<String>* target = nullptr;
    String name = argument;
    std::optional<String> value;
    // Only the first equals sign splits, so --dossier=/a=b gives the value /a=b. An argument
    // ending in the sign, such as --port=, carries an empty value that still counts as given.
    if (const size_t equal = argument.find(u'='); equal != String::npos) {
      name = argument.substr(0, equal);
      value = argument.substr(equal + 1);
    }
    if (name == u"--port") target = &options.port;
    if (name == u"--dossier") target = &options.dossier;
    if (name == u"--routeur") target = &options.routeur;
    // Refuse does not return, so target is set from here on. Flags are matched whole above, so
    // --demarrer=1 is refused here.
    if (target == nullptr) Refuse(u"Option inconnue : " + argument);
    if (!value) {
      if (i + 1 >= arguments.size()) Refuse(u"Valeur manquante après " + name);
      // Takes the next argument as it stands, even one starting with dashes; the increment keeps
      // the loop from reading it again as an option.
      value = arguments[++i];
    }
    *target = std::move(value);
  }
  return options;
}

String CommandLineHelp() {
  return String(kCommandLineUsage) +
         u"\n"
         u"Sert un dossier en HTTP, avec PHP, sur cet ordinateur et le réseau local.\n"
         u"\n"
         u"  --port N            le port d'écoute (sinon celui des réglages, ou 8090)\n"
         u"  --dossier DOSSIER   le dossier du site (sinon celui des réglages)\n"
         u"  --routeur SCRIPT    le script PHP qui reçoit les adresses qui ne sont ni un\n"
         u"                      fichier ni un dossier (sinon celui des réglages)\n"
         u"  --demarrer          servir dès le lancement\n"
         u"  --help              afficher cette aide\n"
         u"  --version           afficher la version\n"
         u"\n"
         u"Ces options valent pour ce lancement seulement : les réglages ne changent pas.\n"
         u"Sans écran, le site est servi aussitôt et le journal s'affiche ici (Ctrl+C pour\n"
         u"arrêter).";
}

String VersionText() {
  return u"VELANOX " + core::FromUtf8(VELANOX_VERSION);
}

SettingsValues WithOptions(SettingsValues settings, const LaunchOptions& options) {
  // Tests presence, not content: an option given with empty text still replaces the setting.
  if (options.port) settings.port = *options.port;
  if (options.dossier) settings.dossier = *options.dossier;
  if (options.routeur) settings.routeur = *options.routeur;
  return settings;
}

}  // namespace app
