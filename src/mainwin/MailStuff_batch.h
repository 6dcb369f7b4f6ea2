#pragma once
// Many reads of the mail database share one read transaction: without it every
// statement locks and checks the file anew.
// A transaction already in progress, or one that cannot start, leaves the reads
// as they are.
#include "app/Failure.h"
#include "platform/db/Database.h"

namespace MailStuff {

class ReadBatch {
public:
    explicit ReadBatch(const Db::DatabasePtr& db) : db_(db)
    {
        began_ = db_ && Failure::ignored([this] { db_->beginTrans(); });
    }
    ~ReadBatch()
    {
        // A commit that fails must not leave the engine inside the transaction.
        if (began_ && !Failure::ignored([this] { db_->commitTrans(); }))
            Failure::ignored([this] { db_->rollback(); });
    }
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

private:
    Db::DatabasePtr db_;
    bool began_ = false;
};

} // namespace MailStuff
