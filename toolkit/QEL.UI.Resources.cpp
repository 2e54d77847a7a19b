/*
 * Returns a resource's bytes through qeResourceReader when one is installed. Otherwise it opens
 * the executable's own bundle on each call and throws an Exception naming the resource if opening
 * or reading fails.
 */
#include "QEL.UI.Resources.h"

#include <vector>

#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "ResourceBundle.h"

std::function<std::string(const std::string&)> qeResourceReader;

std::string qeReadResource(const std::string& name) {
  if (qeResourceReader) return qeResourceReader(name);
  platform::ResourceBundle bundle;
  platform::BundleStatus status = bundle.OpenSelf();
  std::vector<std::uint8_t> bytes;
  if (status) status = bundle.Read(name, bytes);
  if (!status) throw Exception(Format("Cannot load the resource \"%s\": %s", name, status.message));
  return std::string(bytes.begin(), bytes.end());
}
