// Loaded on a thread without COM, in a process where no thread holds the
// multithreaded apartment (which would otherwise serve the thread implicitly):
// the settings document cannot be created, Loaded returns false and nothing changes.
#include "chain.h"
#include "check.h"
#include "host_job.h"
#include "host_support.h"
#include "platform/platform.h"
#include "platform/settings_document.h"

using namespace winhost;

TOVIN_CASE_WITHOUT_COM(no_com, settings_document_cannot_be_created) {
    std::unique_ptr<tovin::SettingsDocument> document;
    CHECK_EQ(tovin::platform::CreateSettingsDocument(document), CO_E_NOTINITIALIZED);
    CHECK(!document);
}

TOVIN_CASE_WITHOUT_COM(no_com, loaded_false_and_nothing_changed) {
    TempFolder folder;
    const std::wstring styles = folder / L"styles";
    CreateFolders(styles + L"\\S");
    // Images need no decoding here: only the paths the module forms are looked at.
    WriteBytes(styles + L"\\S\\Base.png", "base");
    WriteBytes(styles + L"\\S\\Wrap.png", "wrap");
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", SettingsXml(styles, {L"S"}));

    CHECK(!copy.module->Loaded());
    CHECK_EQ(counting::TotalCalls(), 0u);

    // Nothing was preloaded and the style folder is still empty: the style is
    // looked for from the drive's root.
    hostkit::HostJob job;
    hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", "S"}});
    copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
    CHECK(job.Slot(0) == nullptr);
    job.SetStyleName(0, "S");
    FIBITMAP* picture = counting::Adopt(SolidBitmap(2, 2, 32, 0xFF000000));
    copy.module->OnConvertCore(job.get(), &picture, nullptr);
    CHECK_EQ(counting::FileTypePaths(),
             (std::vector<std::string>{"\\S\\Base.png", "\\S\\Wrap.png"}));
    counting::Release(picture);
}
