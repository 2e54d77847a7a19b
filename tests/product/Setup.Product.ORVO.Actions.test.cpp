#include "Setup.Product.ORVO.Actions.h"
#include "Setup.Product.ORVO.Actions.Prepare.h"

#include <gtest/gtest.h>

#include "FakeSetup.h"
#include "QEL.Classes.StringList.h"
#include "RealSetup.h"
#include "Setup.Core.AppRepo.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.Thread.h"

namespace {

class ORVOActionsTest : public RealSetupTest {
protected:
  // The run's actions as the worker would create them.
  static std::vector<std::unique_ptr<TSetupAction>> Actions() {
    std::vector<std::unique_ptr<TSetupAction>> list;
    CurrentSetup->ProductInfo().EnumActionClasses([&](TSetupActionClass cls) { list.push_back(cls()); });
    return list;
  }
};

TEST_F(ORVOActionsTest, InstallationPreparesAndExtractsAndUninstallationHasNothingYet) {
  {
    TSetup setup("/AUTO=" + Work("Dest") + " /PORTABLE", MakeFakeResources());
    auto list = Actions();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(dynamic_cast<TSetupActionPrepare*>(list[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<TSetupActionExtract*>(list[1].get()), nullptr);
  }
  {
    TSetup setup("", MakeFakeResources(/*uninstaller=*/true));
    EXPECT_TRUE(Actions().empty());
  }
}

TEST_F(ORVOActionsTest, InstallationWritesTheProductAndItsUninstaller) {
  const std::string dest = Work("ORVO/");
  TSetup& setup = MakeSetup("<File name=\"$DEST/ORVO.exe\"/><File name=\"$DEST/Help/Guide.txt\" "
                            "lang-family=\"DE\">Guide.de.txt</File>",
                            {{"ORVO.exe", "#!/bin/sh\n"}, {"Guide.de.txt", "Anleitung"}},
                            "/AUTO=" + dest + " /SILENT", "German.lng");
  setup.Start(true);
  EXPECT_EQ(setup.Errors().Text(), "");
  EXPECT_EQ(ReadText(dest + "ORVO.exe"), "#!/bin/sh\n");
  EXPECT_EQ(ReadText(dest + "Help/Guide.txt"), "Anleitung");
  EXPECT_EQ(ReadUninstallLog(dest + "Uninstall.dat"),
            "[Uninstall]\r\n0=ORVO.exe\r\nCount=4\r\n1=Help/Guide.txt\r\n2=Uninstall.dat\r\n3=Uninstall.exe\r\n\r\n");
  // The product finds the installation it has just registered.
  std::string folder;
  EXPECT_TRUE(TSetupAppRepo::GetInstallPath("ORVO Player", folder));
  EXPECT_EQ(folder, dest);
}

}  // namespace
