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
    std::optional<String>* target = nullptr;
    String name = argument;
    std::optional<String> value;
    if (const size_t equal = argument.find(u'='); equal != String::npos) {
      name = argument.substr(0, equal);
      value = argument.substr(equal + 1);
    }
    if (name == u"--port") target = &options.port;
    if (name == u"--dossier") target = &options.dossier;
    if (name == u"--routeur") target = &options.routeur;
    if (target == nullptr) Refuse(u"Option inconnue : " + argument);
    if (!value) {
      if (i + 1 >= arguments.size()) Refuse(u"Valeur manquante après " + name);
      value = arguments[++i];
    }
    *target = std::move(value);
  }
  return options;
}

SettingsValues WithOptions(SettingsValues settings, const LaunchOptions& options) {
  if (options.port) settings.port = *options.port;
  if (options.dossier) settings.dossier = *options.dossier;
  if (options.routeur) settings.routeur = *options.routeur;
  return settings;
}

}  // namespace app
