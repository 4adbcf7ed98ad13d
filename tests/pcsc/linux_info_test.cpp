// How the Linux build describes the PC/SC library: the package that owns
// the library file, else the version its file name carries.
#include <unistd.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/pcsc_info.h"

namespace {

using ::testing::ElementsAre;

class LibraryDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = std::filesystem::temp_directory_path() / ("lumo-dpkg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_root / "info");
    std::filesystem::create_directories(m_root / "lib");
    std::ofstream(m_root / "lib/libpcsclite.so.1.0.0") << "x";
    std::filesystem::create_symlink(m_root / "lib/libpcsclite.so.1.0.0", m_root / "lib/libpcsclite.so.1");
  }
  void TearDown() override { std::filesystem::remove_all(m_root); }
  std::filesystem::path m_root;
};

TEST_F(LibraryDescription, ComesFromTheOwningPackage) {
  std::ofstream(m_root / "info/libother:amd64.list") << "/usr/lib/other.so\n";
  std::ofstream(m_root / "info/libpcsclite1:amd64.list") << (m_root / "lib/libpcsclite.so.1.0.0").string() << "\n";
  std::ofstream(m_root / "status") << "Package: libpcsclite1\nArchitecture: i386\nVersion: 0.1\n"
                                       "Maintainer: Wrong Arch\nDescription: no\n\n"
                                       "Package: libpcsclite1\nArchitecture: amd64\nVersion: 1.9.9-2\n"
                                       "Maintainer: A Maintainer <a@example.org>\n"
                                       "Description: Middleware to access a smart card\n more text\n\n";
  std::array<std::string, 3> texts;
  plat::scard::linux_info::Describe((m_root / "lib/libpcsclite.so.1").string(), m_root.string(), texts);
  EXPECT_THAT(texts, ElementsAre("1.9.9-2", "A Maintainer <a@example.org>", "Middleware to access a smart card"));
}

TEST_F(LibraryDescription, ThePackageTheLibraryNameGivesIsAskedBeforeAnyOther) {
  const std::string file = (m_root / "lib/libpcsclite.so.1.0.0").string();
  const std::string status =
      "Package: libpcsclite1\nVersion: 2\nMaintainer: By name\nDescription: d\n\n"
      "Package: aaa-claims-everything\nVersion: 3\nMaintainer: By scan\nDescription: d\n\n"
      "Package: libpcsclite1t64\nArchitecture: armhf\nVersion: 4\nMaintainer: Renamed\nDescription: d\n";
  std::ofstream(m_root / "status") << status;
  std::ofstream(m_root / "arch") << "armhf\n";
  std::array<std::string, 3> texts;

  // A list that also holds the file, which a scan of every list could meet
  // first: the package named by the library wins.
  std::ofstream(m_root / "info/aaa-claims-everything.list") << file << "\n";
  std::ofstream(m_root / "info/libpcsclite1.list") << file << "\n";
  plat::scard::linux_info::Describe((m_root / "lib/libpcsclite.so.1").string(), m_root.string(), texts);
  EXPECT_EQ(texts[1], "By name");

  // A package under another name (and an architecture from the database's
  // list) is still found, by the scan.
  std::filesystem::remove(m_root / "info/aaa-claims-everything.list");
  std::ofstream(m_root / "info/libpcsclite1.list") << "/usr/lib/other.so\n";
  std::ofstream(m_root / "info/libpcsclite1t64:armhf.list") << file << "\n";
  plat::scard::linux_info::Describe((m_root / "lib/libpcsclite.so.1").string(), m_root.string(), texts);
  EXPECT_EQ(texts[1], "Renamed");
}

TEST_F(LibraryDescription, FallsBackToTheFileNameAndCutsLongTexts) {
  std::array<std::string, 3> texts;
  plat::scard::linux_info::Describe((m_root / "lib/libpcsclite.so.1").string(), m_root.string(), texts);
  EXPECT_THAT(texts, ElementsAre("1.0.0", "", ""));

  std::ofstream(m_root / "info/libpcsclite1.list") << (m_root / "lib/libpcsclite.so.1").string() << "\n";
  std::ofstream(m_root / "status") << "Package: libpcsclite1\nVersion: 1\nMaintainer: " << std::string(200, 'm')
                                   << "\nDescription: d\n";
  plat::scard::linux_info::Describe((m_root / "lib/libpcsclite.so.1").string(), m_root.string(), texts);
  EXPECT_EQ(texts[1], std::string(127, 'm'));
  plat::scard::linux_info::Describe("", m_root.string(), texts);
  EXPECT_THAT(texts, ElementsAre("", "", ""));
}

}  // namespace
