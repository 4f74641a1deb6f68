#include "gui/taskbar.h"

namespace gui {
namespace {

// The task-bar list's class, defined here rather than taken from the uuid library (see
// folder_dialog.cpp).
constexpr CLSID kTaskbarList = {
    0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

}  // namespace

TaskbarProgress::TaskbarProgress(HWND window) : window_(window) {
  // COM is loaded when first used, not with the program.
  static const auto create_instance =
      platform::SystemFunction<decltype(&::CoCreateInstance)>(L"ole32.dll", "CoCreateInstance");
  if (!create_instance ||
      FAILED(create_instance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskbarList3),
                             list_.put_void())) ||
      FAILED(list_->HrInit())) {
    list_.reset();
    return;
  }
  list_->SetProgressState(window_, TBPF_NORMAL);
  list_->SetProgressValue(window_, 0, 1);
}

TaskbarProgress::~TaskbarProgress() {
  if (list_) list_->SetProgressState(window_, TBPF_NOPROGRESS);
}

void TaskbarProgress::Set(uint64_t done, uint64_t total) {
  if (list_ && total > 0) list_->SetProgressValue(window_, done, total);
}

void TaskbarProgress::SetIndeterminate() {
  if (list_) list_->SetProgressState(window_, TBPF_INDETERMINATE);
}

}  // namespace gui
