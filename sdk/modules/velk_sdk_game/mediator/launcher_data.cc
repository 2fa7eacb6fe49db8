// Launcher data: see launcher_data.h.
#include "sdk/modules/velk_sdk_game/mediator/launcher_data.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <rapidxml/rapidxml.hpp>

#include "platform/module.h"
#include "sdk/common/velk_log.h"

namespace velk {

namespace {

// The XML reader descends one call per element; a file nested deeper than
// any launcher file is refused before it can exhaust the stack.
constexpr int kMaxNesting = 64;

bool NestingFits(const std::string& text) {
  int depth = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '<') {
      char next = text[i + 1];
      if (next == '/') {
        --depth;
      } else if (next != '?' && next != '!') {
        if (++depth > kMaxNesting) return false;
      }
    } else if (text[i] == '/' && text[i + 1] == '>') {
      --depth;
    }
  }
  return true;
}

}  // namespace

bool ParseLauncherVersion(std::string content, std::string* out) {
  for (char& c : content) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!NestingFits(content)) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]GetPLCHVersionInfo, exception = [nesting too "
        "deep]");
    return false;
  }
  content.push_back('\0');
  try {
    rapidxml::xml_document<> doc;
    doc.parse<0>(content.data());
    rapidxml::xml_node<>* node = doc.first_node("versionupdatedata");
    if (node == nullptr) {
      VELK_LOG_ERROR(
          "[VelkGameMediator]GetPLCHVersionInfo, no versionupdatedata node");
      return false;
    }
    node = node->first_node("clientconf");
    if (node == nullptr) {
      VELK_LOG_ERROR(
          "[VelkGameMediator]GetPLCHVersionInfo, no clientconf node");
      return false;
    }
    node = node->first_node("versiondata");
    if (node == nullptr) {
      VELK_LOG_ERROR(
          "[VelkGameMediator]GetPLCHVersionInfo, no VersionData node");
      return false;
    }
    node = node->first_node("version");
    if (node == nullptr) {
      VELK_LOG_ERROR("[VelkGameMediator]GetPLCHVersionInfo, no Version node");
      return false;
    }
    out->append(node->value(), node->value_size());
    VELK_LOGF_TRACE("[VelkGameMediator]GetPLCHVersionInfo, version = [%s]",
                    out->c_str());
    return true;
  } catch (const rapidxml::parse_error& e) {
    VELK_LOGF_ERROR("[VelkGameMediator]GetPLCHVersionInfo, exception = [%s]",
                    e.what());
  } catch (const std::exception& e) {
    VELK_LOGF_ERROR("[VelkGameMediator]GetPLCHVersionInfo, exception = [%s]",
                    e.what());
  }
  return false;
}

namespace {

bool ReadLauncherFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]GetPLCHVersionInfo, open launchset.xml file failed");
    return false;
  }
  std::string content;
  char buffer[4096];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    content.append(buffer, static_cast<size_t>(in.gcount()));
    if (content.size() > kMaxLauncherFileBytes) {
      VELK_LOG_ERROR(
          "[VelkGameMediator]GetPLCHVersionInfo, launchset.xml is too large");
      return false;
    }
  }
  return ParseLauncherVersion(std::move(content), out);
}

}  // namespace

void ReadLauncherVersion(const std::string& game_install_path,
                         std::string* out) {
  // Without the installation folder the path would name a file at the top
  // of the disk, which is no file of this game's.
  if (game_install_path.empty()) {
    VELK_LOG_INFO(
        "[VelkGameMediator]GetPLCHVersionInfo, no installation folder named");
    *out = kDefaultLauncherVersion;
    return;
  }
  std::string path = game_install_path + "/PLCH/launchset.xml";
  // Games that ship without the launcher are common: its absence is worth a
  // note, not an error, and the default version stands.
  if (!platform::IsRegularFile(path)) {
    VELK_LOG_INFO(
        "[VelkGameMediator]GetPLCHVersionInfo, PLCH folder path is not exist");
    *out = kDefaultLauncherVersion;
    return;
  }
  if (!ReadLauncherFile(path, out)) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]GetPLCHVersionInfo, get PLCH version info failed");
    *out = kDefaultLauncherVersion;
  }
}

}  // namespace velk
