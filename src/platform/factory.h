// The seam through which the component makes the objects it would create by name on its
// original platform (resource loader, office applications, database objects, the shared
// property group manager). The operating system's services, the clock among them, are the
// Env's (platform/env.h).
//
// Factory::Default() is the real system. A test installs its own factory with SetFactory,
// usually a FactoryWrapper that forwards every call to the default and overrides the one
// it wants to count or break. The factory in use is process-wide (a part of the process
// state, process_state.h); install it before the threads under test start and restore it
// after they end.
#pragma once

#include <memory>
#include <string>

namespace velmora {

class ResourceLoader;
class OfficeApplication;
class SharedPropertyGroupManager;
namespace odbc {
class Connection;
class Recordset;
}  // namespace odbc

class Factory {
 public:
  virtual ~Factory() = default;

  // "R8RESLOADER.Loader": a new, unconfigured message loader. Throws Error 429 when none
  // can be made.
  virtual std::shared_ptr<ResourceLoader> CreateResourceLoader() = 0;

  // "Word.Application" or "Excel.Application": a new application object, which leases one
  // office of the process's pool until it is released. Throws Error 429 for any other name
  // and when no office can be had (not installed, or none free within the queue time).
  virtual std::shared_ptr<OfficeApplication> CreateOfficeApplication(
      const std::string& prog_id) = 0;

  // Lets up to count office applications get ready in the background (the pool's offices
  // start) for a caller that will soon ask for that many; returns at once. Nothing to do
  // where applications are made when asked for (the default).
  virtual void StartOfficeApplications(int count) { (void)count; }

  // "ADODB.Connection": a new, closed database connection.
  virtual std::shared_ptr<odbc::Connection> CreateConnection() = 0;

  // "ADODB.Recordset": a new, closed recordset.
  virtual std::shared_ptr<odbc::Recordset> CreateRecordset() = 0;

  // "MTxSpm.SharedPropertyGroupManager.1": a manager of the process-wide property groups.
  virtual std::shared_ptr<SharedPropertyGroupManager> CreateSharedPropertyGroupManager() = 0;

  // The real system; lives for the whole process.
  static Factory* Default();
};

// The factory in use (the default unless a test installed another).
Factory& CurrentFactory();

// Installs a factory (nullptr restores the default) and returns the one it replaces.
// The caller keeps ownership and keeps it alive while it is installed.
Factory* SetFactory(Factory* factory);

// Forwards every call to a target; derive from it to override single calls.
class FactoryWrapper : public Factory {
 public:
  explicit FactoryWrapper(Factory* target = Factory::Default()) : target_(target) {}
  std::shared_ptr<ResourceLoader> CreateResourceLoader() override {
    return target_->CreateResourceLoader();
  }
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    return target_->CreateOfficeApplication(id);
  }
  void StartOfficeApplications(int count) override { target_->StartOfficeApplications(count); }
  std::shared_ptr<odbc::Connection> CreateConnection() override {
    return target_->CreateConnection();
  }
  std::shared_ptr<odbc::Recordset> CreateRecordset() override { return target_->CreateRecordset(); }
  std::shared_ptr<SharedPropertyGroupManager> CreateSharedPropertyGroupManager() override {
    return target_->CreateSharedPropertyGroupManager();
  }

  Factory* target() const { return target_; }

 private:
  Factory* target_;
};

// The real makers behind Factory::Default(), one per platform module. The loader and the
// office applications are the gettext loader and the LibreOffice pool on POSIX systems,
// automation objects made by ProgID on Windows.
std::shared_ptr<ResourceLoader> CreateGettextLoader();
std::shared_ptr<OfficeApplication> CreatePooledOfficeApplication(const std::string& prog_id);
void StartPooledOffices(int count);
std::shared_ptr<ResourceLoader> CreateAutomationLoader();
std::shared_ptr<OfficeApplication> CreateAutomationOfficeApplication(const std::string& prog_id);
std::shared_ptr<odbc::Connection> CreateOdbcConnection();
std::shared_ptr<odbc::Recordset> CreateOdbcRecordset();
std::shared_ptr<SharedPropertyGroupManager> CreateProcessPropertyGroupManager();

}  // namespace velmora
