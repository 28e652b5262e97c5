// Loaded on a thread without COM, in a process where no thread holds the
// multithreaded apartment (which would otherwise serve the thread implicitly):
// the settings document cannot be created, Loaded returns false and nothing changes.
#include <gtest/gtest.h>

#include "chain.h"
#include "host_job.h"
#include "host_support.h"
#include "platform/platform.h"
#include "platform/settings_document.h"

using namespace winhost;

class NoCom : public HostTest {};

TEST_F(NoCom, SettingsDocumentCannotBeCreated) {
    std::unique_ptr<tovin::SettingsDocument> document;
    EXPECT_EQ(tovin::platform::CreateSettingsDocument(document), CO_E_NOTINITIALIZED);
    EXPECT_TRUE(!document);
}

TEST_F(NoCom, LoadedFalseAndNothingChanged) {
    TempFolder folder;
    const std::wstring styles = folder / L"styles";
    CreateFolders(styles + L"\\S");
    // Images need no decoding here: only the paths the module forms are looked at.
    WriteBytes(styles + L"\\S\\Base.png", "base");
    WriteBytes(styles + L"\\S\\Wrap.png", "wrap");
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", SettingsXml(styles, {L"S"}));

    EXPECT_TRUE(!copy.module->Loaded());
    EXPECT_EQ(counting::TotalCalls(), 0u);

    // Nothing was preloaded and the style folder is still empty: the style is
    // looked for from the drive's root.
    hostkit::HostJob job;
    hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", "S"}});
    copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
    EXPECT_TRUE(job.Slot(0) == nullptr);
    job.SetStyleName(0, "S");
    FIBITMAP* picture = counting::Adopt(SolidBitmap(2, 2, 32, 0xFF000000));
    copy.module->OnConvertCore(job.get(), &picture, nullptr);
    EXPECT_EQ(counting::FileTypePaths(),
             (std::vector<std::string>{"\\S\\Base.png", "\\S\\Wrap.png"}));
    counting::Release(picture);
}
