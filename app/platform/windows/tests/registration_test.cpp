/*
 * Checks that register_url_scheme writes the scheme's four string values under HKEY_CURRENT_USER.
 * Registering again for a second program path must rewrite them. When a step fails, its error is
 * returned and the values written before it stay. Each test deletes the whole key first, so
 * nothing from an earlier run counts.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/scheme_registration.h"
#include "platform/wide.h"
#include "platform/windows/tests/support.h"

namespace ambrelin::platform {
namespace {

using testing::registry_value;

const std::wstring kKey = L"Software\\Classes\\vsk-ambrelin";

struct Expected {
  std::wstring key, name, data;
};

// ASSERT_TRUE leaves only this helper on a missing value; the caller's test goes on to its next
// line.
void expect_values(const std::vector<Expected>& values) {
  for (const auto& v : values) {
    const auto got = registry_value(HKEY_CURRENT_USER, v.key, v.name);
    ASSERT_TRUE(got) << windows::narrow(v.key) << " " << windows::narrow(v.name);
    EXPECT_EQ(got->type, static_cast<DWORD>(REG_SZ)) << windows::narrow(v.key);
    EXPECT_EQ(got->text, v.data) << windows::narrow(v.key);
  }
}

// Builds the registration that the checks in values_for expect, for the given program path.
SchemeRegistration registration(std::string program) {
  SchemeRegistration r;
  r.scheme = "vsk-ambrelin";
  r.description = "URL:com.veltrasko.ambrelin protocol";
  r.program_path = std::move(program);
  return r;
}

// The four values of the scheme's class key for the program at `program`.
std::vector<Expected> values_for(const std::wstring& program) {
  // An empty name is the key's default value; "URL Protocol" must exist with empty data; the icon
  // is index 0 of the program; the command quotes both the program and "%1".
  return {
      {kKey, L"", L"URL:com.veltrasko.ambrelin protocol"},
      {kKey, L"URL Protocol", L""},
      {kKey + L"\\DefaultIcon", L"", program + L",0"},
      {kKey + L"\\shell\\open\\command", L"", L"\"" + program + L"\" \"%1\""},
  };
}

TEST(WindowsSchemeRegistration, WritesTheFourValuesAndRewritesThePathsAfterAMove) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
  // The second path lies on another drive and holds a letter outside ASCII, so it checks the UTF-8
  // round trip as well as the rewrite.
  const std::wstring places[] = {L"C:\\Program Files\\Ambrelin\\veltrasko-ambrelin.exe",
                                 L"D:\\Tools\\\u00c4mbrelin\\veltrasko-ambrelin.exe"};
  // The key is not deleted between the two places, so the second pass must overwrite every value
  // the first one wrote.
  for (const auto& program : places) {
    ASSERT_TRUE(register_url_scheme(registration(windows::narrow(program))));
    expect_values(values_for(program));
  }
}

TEST(WindowsSchemeRegistration, TheFirstFailingStepIsTheErrorAndEarlierValuesStay) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
  // A key that lives only until the session ends takes no lasting keys below it: the first two
  // steps write into it, the third cannot create the icon's key.
  HKEY key = nullptr;
  // Without REG_OPTION_VOLATILE this key would be lasting and the icon's key could be created
  // under it.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(key);

  const auto result = register_url_scheme(registration("C:\\A\\veltrasko-ambrelin.exe"));
  ASSERT_FALSE(result);
  // The error carried is the Windows code of the failed create.
  EXPECT_EQ(result.error().error.value(), ERROR_CHILD_MUST_BE_VOLATILE) << result.error().error.message();
  expect_values({{kKey, L"", L"URL:com.veltrasko.ambrelin protocol"}, {kKey, L"URL Protocol", L""}});
  // Neither of the later keys was created.
  EXPECT_FALSE(registry_value(HKEY_CURRENT_USER, kKey + L"\\DefaultIcon", L""));
  EXPECT_FALSE(registry_value(HKEY_CURRENT_USER, kKey + L"\\shell\\open\\command", L""));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
}

}  // namespace
}  // namespace ambrelin::platform
