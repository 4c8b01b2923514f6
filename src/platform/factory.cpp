#include "platform/factory.h"

#include <atomic>

#include "platform/process_state.h"

namespace velmora {

namespace {

class DefaultFactory final : public Factory {
 public:
#ifdef _WIN32
  std::shared_ptr<ResourceLoader> CreateResourceLoader() override {
    return CreateAutomationLoader();
  }
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    return CreateAutomationOfficeApplication(id);
  }
#else
  std::shared_ptr<ResourceLoader> CreateResourceLoader() override {
    return CreateGettextLoader();
  }
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    return CreatePooledOfficeApplication(id);
  }
  void StartOfficeApplications(int count) override {
    StartPooledOffices(count);
  }
#endif
  std::shared_ptr<odbc::Connection> CreateConnection() override {
    return CreateOdbcConnection();
  }
  std::shared_ptr<odbc::Recordset> CreateRecordset() override {
    return CreateOdbcRecordset();
  }
  std::shared_ptr<SharedPropertyGroupManager> CreateSharedPropertyGroupManager() override {
    return CreateProcessPropertyGroupManager();
  }
};

// The factory a test installed; none: the default.
struct FactoryInUse final : ProcessState::Part {
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;
  std::atomic<Factory*> installed{nullptr};
};

std::atomic<Factory*>& Installed() {
  return ProcessState::Get().Use<FactoryInUse>().installed;
}

}  // namespace

Factory* Factory::Default() {
  // Never destroyed: threads that still convert while the process exits, and the office
  // pool that is kept until the very end, may call it after static objects are torn down.
  static DefaultFactory* const factory = new DefaultFactory();
  return factory;
}

Factory& CurrentFactory() {
  Factory* f = Installed().load(std::memory_order_acquire);
  return f ? *f : *Factory::Default();
}

Factory* SetFactory(Factory* factory) {
  Factory* previous = Installed().exchange(factory, std::memory_order_acq_rel);
  return previous ? previous : Factory::Default();
}

}  // namespace velmora
