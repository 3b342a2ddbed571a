// Read and write bindings of the stand-in host's tables: HostVector records
// that move values between a table row and the caller's bound variables.
// Both offer their transfer routine for direct calls (vectorDirectRead,
// vectorDirectWrite); the routine has the same effect as xyvget / xyvput.
#ifndef ZXHOST_TABLE_BINDINGS_H
#define ZXHOST_TABLE_BINDINGS_H

#include <cstdint>
#include <vector>

#include "platform/host.h"

namespace zxhost {

class Table;

struct BoundVariable {
    int column;       // the table column
    uint8_t* buffer;  // the caller's variable
    int32_t length;   // its length in bytes
};

class ReadBinding {
public:
    ReadBinding(Table& table, int32_t count);
    HostVector* handle() noexcept { return &record_.vector; }
    static ReadBinding& of(HostVector* vector) noexcept;
    Table& table() noexcept { return *table_; }

    // Binds a column to a variable; false when the column does not exist,
    // the kind differs or more columns are bound than the binding was opened for.
    bool bind(int column, void* buffer, int32_t length, int32_t kind);
    // The row's values into the bound variables.
    void moveFrom(const uint8_t* row) const;

private:
    struct Record {
        HostVector vector;
        ReadBinding* owner;
    };
    static int32_t transfer(HostVector* vector);

    Record record_;
    Table* table_;
    int32_t count_;
    std::vector<BoundVariable> bound_;
};

class WriteBinding {
public:
    WriteBinding(Table& table, int32_t count);
    HostVector* handle() noexcept { return &record_.vector; }
    static WriteBinding& of(HostVector* vector) noexcept;
    Table& table() noexcept { return *table_; }

    // Creates the table column the descriptor describes and binds it to the
    // variable; false when the table refuses the column or the declarations
    // have ended.
    bool declare(const HostColumnDescriptor& descriptor, void* buffer, int32_t length);
    // Ends the declarations: the table's current row becomes its write buffer.
    void end();
    // The bound variables into the row.
    void moveTo(uint8_t* row) const;

private:
    struct Record {
        HostVector vector;
        WriteBinding* owner;
    };
    static int32_t transfer(HostVector* vector);

    Record record_;
    Table* table_;
    int32_t count_;
    bool ended_ = false;
    std::vector<BoundVariable> bound_;
};

}  // namespace zxhost

#endif
