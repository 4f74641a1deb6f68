// Services that forward every call to another implementation (ForwardingServices) and
// record what the installation logic asked for: launches and pauses in their order, files created,
// registry keys opened (and how many are still open). It can also make registry reads fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os_services.h"
#include "tests/support/zip_test_support.h"

namespace install_test {

// Each override passes its arguments to the wrapped services and returns their answer; a few first
// append to public lists that a test can read afterwards. Registry keys need a second wrapper,
// because reads and closing happen on the key object and not on the services. That wrapper refers
// back to its recorder, raising a shared count when built, lowering it when destroyed, and
// consulting the shared error setting on each read. The wrapped services must therefore outlive
// the recorder, and the recorder must outlive the keys it hands out.
struct RegistryOpen {
  platform::RegistryRoot root;
  std::string path;
  uint32_t access;
};

class RecordingServices : public zip_test::ForwardingServices {
 public:
  using ForwardingServices::ForwardingServices;

  // Launches and pauses in call order: "open|<file>|<parameters>|<folder>|<show>" and
  // "sleep <ms>".
  std::vector<std::string> events;
  // Holds requested paths, including those whose creation then failed, since the path is added
  // before the call is forwarded.
  std::vector<std::string> created_files;
  // Attempts, not successes: an open that yields no key is listed here but leaves open_keys
  // unchanged.
  std::vector<RegistryOpen> registry_opens;
  // Counts live Key wrappers, so it returns to 0 once the caller has released each key it got from
  // OpenRegistryKey.
  int open_keys = 0;
  // Makes every ReadValue of an opened key return this error instead of reading.
  long read_value_error = platform::kErrorSuccess;

  platform::OpenKeyResult OpenRegistryKey(platform::RegistryRoot root, const std::string& path,
                                          uint32_t access) override {
    registry_opens.push_back({root, path, access});
    platform::OpenKeyResult result = inner_.OpenRegistryKey(root, path, access);
    if (result.key) result.key = std::make_unique<Key>(*this, std::move(result.key));
    return result;
  }
  // How often each resource was looked for: a payload's directory is read only from a
  // resource just found.
  std::vector<std::string> resources_found;
  std::optional<std::span<const uint8_t>> FindResource(const std::string& name, int type) override {
    resources_found.push_back(name);
    return inner_.FindResource(name, type);
  }
  platform::CreateFileResult CreateOrReplaceFile(const std::string& path) override {
    created_files.push_back(path);
    return inner_.CreateOrReplaceFile(path);
  }
  void ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                    const std::string& folder, int show) override {
    events.push_back(verb + "|" + file + "|" + parameters + "|" + folder + "|" +
                     std::to_string(show));
    inner_.ShellExecute(verb, file, parameters, folder, show);
  }
  void Sleep(uint32_t milliseconds) override {
    events.push_back("sleep " + std::to_string(milliseconds));
    inner_.Sleep(milliseconds);
  }

 private:
  class Key : public platform::RegistryKey {
   public:
    Key(RecordingServices& owner, std::unique_ptr<platform::RegistryKey> inner)
        : owner_(owner), inner_(std::move(inner)) {
      ++owner_.open_keys;
    }
    ~Key() override { --owner_.open_keys; }
    long QueryValue(const std::string& name, uint32_t& type, uint32_t& size) override {
      return inner_->QueryValue(name, type, size);
    }
    long ReadValue(const std::string& name, void* buffer, uint32_t& size) override {
      // Checked on each read, so setting the error also affects keys that are already open. The
      // buffer and size stay untouched, while QueryValue still reports the real type and size.
      if (owner_.read_value_error != platform::kErrorSuccess) return owner_.read_value_error;
      return inner_->ReadValue(name, buffer, size);
    }
    long SetValue(const std::string& name, uint32_t type, std::span<const uint8_t> data) override {
      return inner_->SetValue(name, type, data);
    }
    long DeleteValue(const std::string& name) override { return inner_->DeleteValue(name); }

   private:
    RecordingServices& owner_;
    std::unique_ptr<platform::RegistryKey> inner_;
  };
};

}  // namespace install_test
