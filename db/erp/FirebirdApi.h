#pragma once

#include <firebird/Interface.h>

#include "db/erp/FirebirdClient.h"

namespace kelvara {

// Entry points taken from the loaded library; their types come from ibase.h, the library itself is
// never linked, since the connection settings name it.
struct FirebirdClient::Api {
    decltype(&::isc_open_blob2) openBlob;
    decltype(&::isc_get_segment) getSegment;
    decltype(&::isc_close_blob) closeBlob;
    decltype(&::fb_interpret) interpret;
    decltype(&::fb_cancel_operation) cancelOperation;
    decltype(&::fb_get_database_handle) databaseHandle;
    decltype(&::fb_get_transaction_handle) transactionHandle;
    Firebird::IMaster* master;
};

// A status for calls of the object interface, cleared before each; one thread at a time.
class ObjectStatus {
public:
    explicit ObjectStatus(const FirebirdClient::Api& api)
        : status_(api.master->getStatus()), wrapper_(status_) {}
    ~ObjectStatus() { status_->dispose(); }
    ObjectStatus(const ObjectStatus&) = delete;
    ObjectStatus& operator=(const ObjectStatus&) = delete;

    Firebird::CheckStatusWrapper* fresh() {
        wrapper_.init();
        return &wrapper_;
    }
    bool failed() const { return (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
    const ISC_STATUS* errors() const { return wrapper_.getErrors(); }

private:
    Firebird::IStatus* status_;
    Firebird::CheckStatusWrapper wrapper_;
};

}  // namespace kelvara
