/*
 * Takes the version and the two addresses from AppSettings.
 */
#include "utils/AppConfig.hpp"

#include "app/AppSettings.hpp"

std::string AppConfig::version = AppSettings::VERSION;
std::string AppConfig::accountServerUrl = AppSettings::ACCOUNT_SERVER_URL;
std::string AppConfig::probeUrl = AppSettings::PROBE_URL;
