// The NAT channel packages; see nat_channel_pkg.h. One writer and one reader
// walk the schema: a structure is a list of fields in id order, a union one
// field whose id is its selector, an array one length-delimited field.
#include "p2p/direct/nat_channel_pkg.h"

#include <initializer_list>

#include "sdk/modules/velk_share/codec/tlv_read_buffer.h"
#include "sdk/modules/velk_share/codec/tlv_write_buffer.h"

namespace velk::service {
namespace {

using share::TlvReadBuffer;
using share::TlvWriteBuffer;

// Evaluates the expression once and leaves the enclosing function with its code unless that is
// kNatPkgOk. Inside a lambda it leaves only the lambda; Nested, Fields and Union then pass the
// code on, so the first failure travels up to Pack or Unpack.
#define NAT_TRY(expr)                 \
  do {                                \
    const int rc_ = (expr);           \
    if (rc_ != kNatPkgOk) return rc_; \
  } while (0)

// The low four bits of a tag, telling a reader how long a field is when it does not know the id.
// kWireNested has to stay the highest, since Reader::Skip uses it as the upper limit.
constexpr uint32_t kWireVarint = 0;
constexpr uint32_t kWire8 = 1;
constexpr uint32_t kWire16 = 2;
constexpr uint32_t kWire32 = 3;
constexpr uint32_t kWire64 = 4;
constexpr uint32_t kWireNested = 5;

// Writes tag and value pairs into a buffer it does not own. The form is fixed for the writer's
// life and decides whether 16, 32 and 64 bit numbers go out as varints or at full width. A failing
// write returns at once and leaves what was written before it in the buffer.
class Writer {
 public:
  Writer(TlvWriteBuffer* out, NatPkgForm form) : out_(out), form_(form) {}

  // A single byte has the same encoding in both forms, so the form is not asked.
  int U8(uint32_t id, uint8_t value) {
    NAT_TRY(Tag(id, kWire8));
    return out_->WriteUInt8(value);
  }
  // In the variable form 16, 32 and 64 bit numbers share one wire type. The tag then no longer
  // tells the width, so the writer and the reader must agree on it field by field.
  int U16(uint32_t id, uint16_t value) {
    if (form_ == NatPkgForm::kVariable) {
      NAT_TRY(Tag(id, kWireVarint));
      return out_->WriteVarint16(value);
    }
    NAT_TRY(Tag(id, kWire16));
    return out_->WriteUInt16(value);
  }
  int U32(uint32_t id, uint32_t value) {
    if (form_ == NatPkgForm::kVariable) {
      NAT_TRY(Tag(id, kWireVarint));
      return out_->WriteVarint32(value);
    }
    NAT_TRY(Tag(id, kWire32));
    return out_->WriteUInt32(value);
  }
  int U64(uint32_t id, uint64_t value) {
    if (form_ == NatPkgForm::kVariable) {
      NAT_TRY(Tag(id, kWireVarint));
      return out_->WriteVarint64(value);
    }
    NAT_TRY(Tag(id, kWire64));
    return out_->WriteUInt64(value);
  }
  // A length-delimited field whose content `fill` writes.
  template <class Fill>
  int Nested(uint32_t id, Fill fill) {
    NAT_TRY(Tag(id, kWireNested));
    // The length is known only once the content is written, so its place is kept and filled in
    // afterwards. It takes four bytes in both forms, because a varint's size would depend on the
    // value still to come.
    const uint32_t at = out_->used();
    NAT_TRY(out_->ReserveUInt32());
    NAT_TRY(fill());
    // The length leaves out its own four bytes: with the slot at 10 and 12 bytes of content,
    // used() is 26 and 26 - 10 - 4 gives 12.
    return out_->WriteUInt32At(out_->used() - at - 4, at);
  }
  int Bytes(uint32_t id, const uint8_t* bytes, uint32_t count) {
    // The elements carry no tags and no count; the length alone tells how many there are. A count
    // of 0 would write length 0, which Reader::Array refuses.
    return Nested(id, [&] {
      for (uint32_t i = 0; i < count; ++i) NAT_TRY(out_->WriteUInt8(bytes[i]));
      return kNatPkgOk;
    });
  }
  int U64Array(uint32_t id, const uint64_t* values, uint32_t count) {
    // Here too only the byte length is written. In the fixed form two values take 16 bytes; in the
    // variable form the reader finds their number by decoding up to the end.
    return Nested(id, [&] {
      for (uint32_t i = 0; i < count; ++i) {
        NAT_TRY(form_ == NatPkgForm::kVariable ? out_->WriteVarint64(values[i])
                                               : out_->WriteUInt64(values[i]));
      }
      return kNatPkgOk;
    });
  }

 private:
  int Tag(uint32_t id, uint32_t wire) {
    // The id sits above the four wire bits: id 2 with kWireNested gives 37, and id 255 with kWire8
    // gives 4081. Reader::Tag takes the two apart again with a shift by 4 and a mask.
    return out_->WriteVarint32(id * 16 + wire);
  }
  TlvWriteBuffer* out_;
  NatPkgForm form_;
};

// The counterpart of Writer on a buffer it does not own. Positions and the `end` arguments are
// offsets from the start of the package, so they compare directly at any depth. Each container
// checks its own end, which keeps a field from running into the one that follows it.
class Reader {
 public:
  Reader(TlvReadBuffer* in, NatPkgForm form) : in_(in), form_(form) {}

  uint32_t position() const { return in_->position(); }

  int Tag(uint32_t* id, uint32_t* wire) {
    uint32_t tag = 0;
    NAT_TRY(in_->ReadVarint32(&tag));
    *id = tag >> 4;
    *wire = tag & 0xF;
    return kNatPkgOk;
  }
  int Skip(uint32_t wire) {
    // Wire types 6 to 15 have no known length, so a field carrying one cannot be stepped over and
    // the package fails.
    if (wire > kWireNested) return kNatPkgBadWireType;
    return in_->SkipField(wire);
  }
  // The schema, not the tag, says how a known field is read.
  int U8(uint8_t* out) { return in_->ReadUInt8(out); }
  int U16(uint16_t* out) {
    return form_ == NatPkgForm::kVariable ? in_->ReadVarint16(out)
                                          : in_->ReadUInt16(out);
  }
  int U32(uint32_t* out) {
    return form_ == NatPkgForm::kVariable ? in_->ReadVarint32(out)
                                          : in_->ReadUInt32(out);
  }
  int U64(uint64_t* out) {
    return form_ == NatPkgForm::kVariable ? in_->ReadVarint64(out)
                                          : in_->ReadUInt64(out);
  }
  // A length-delimited field inside a container ending at `end`: `decode`
  // reads the content up to its own end, which it must reach exactly.
  template <class Decode>
  int Nested(uint32_t end, Decode decode) {
    uint32_t length = 0;
    NAT_TRY(in_->ReadUInt32(&length));
    // Summed in 64 bits because the length comes from the wire: at position 20 a length of
    // 0xFFFFFFFF would wrap to 19 in 32 bits and pass the check below.
    const uint64_t content_end = uint64_t{position()} + length;
    if (content_end > end) return kNatPkgBadLength;
    NAT_TRY(decode(static_cast<uint32_t>(content_end), length));
    // Content that stops short of its end fails just like content that runs past it, so no bytes
    // are left to be taken for the container's next field.
    if (position() != content_end) return kNatPkgBadLength;
    return kNatPkgOk;
  }
  // Elements up to the capacity; more than that fails rather than leaving
  // the surplus to be read as fields of the container.
  template <class Element>
  int Array(uint32_t end, uint32_t capacity, uint32_t* count, Element element) {
    // The number of elements is not known beforehand; it comes from decoding until the array's
    // end. `count` is set only on success, while the elements may already be partly filled when an
    // error returns.
    return Nested(end, [&](uint32_t array_end, uint32_t length) {
      if (length == 0) return kNatPkgEmptyArray;
      uint32_t n = 0;
      // The capacity test comes before the element is decoded, so the element's index stays below
      // the capacity whatever the length says.
      while (position() < array_end && n < capacity) {
        NAT_TRY(element(n));
        // How long a varint is shows only after reading it, so crossing the end is found
        // afterwards.
        if (position() > array_end) return kNatPkgBadLength;
        ++n;
      }
      // Also met when the capacity ran out first: 17 bytes for a capacity of 16 stop one byte
      // short and fail here.
      if (position() != array_end) return kNatPkgBadLength;
      *count = n;
      return kNatPkgOk;
    });
  }
  int Bytes(uint32_t end, uint8_t* out, uint32_t capacity) {
    uint32_t ignored = 0;
    // The count is dropped, so a field shorter than the capacity is accepted and the rest of `out`
    // keeps what it held.
    return Array(end, capacity, &ignored,
                 [&](uint32_t i) { return in_->ReadUInt8(&out[i]); });
  }
  int U64Array(uint32_t end, uint64_t* out, uint32_t capacity,
               uint32_t* count) {
    return Array(end, capacity, count,
                 [&](uint32_t i) { return U64(&out[i]); });
  }

  // The fields of one structure up to `end`: `field` (id, wire, end) reads a
  // known id and answers 1 for an unknown one, which is then skipped.
  template <class Field>
  int Fields(uint32_t end, uint32_t required, uint32_t* present, Field field) {
    *present = 0;
    // Fields may come in any order. A repeated one is decoded again over the first, so the last
    // value stands.
    while (position() < end) {
      uint32_t id = 0;
      uint32_t wire = 0;
      NAT_TRY(Tag(&id, &wire));
      const int rc = field(id, wire, end);
      // 1 is kUnknown, defined below the class. Skipping the field lets a package with additional
      // fields still be read.
      if (rc == 1) {
        NAT_TRY(Skip(wire));
      } else if (rc != kNatPkgOk) {
        return rc;
      }
      // Id 1 is bit 0, so id 3 sets 0x4. The range check keeps the shift within 32 bits; ids
      // outside it are read or skipped but leave no mark. A skipped id within the range is marked
      // too.
      if (id >= 1 && id <= 32) *present |= 1u << (id - 1);
      if (position() > end) return kNatPkgBadLength;
    }
    // Catches a structure whose end lies before its start, where the loop never runs: a package
    // announcing a total of 3 arrives here at position 5.
    if (position() > end) return kNatPkgBadLength;
    // A structure without content ends here as well, since each mask used below asks for at least
    // one field.
    if ((*present & required) != required) return kNatPkgMissingField;
    return kNatPkgOk;
  }

  // One union member up to `end`: `member` (id, wire, end) as for Fields;
  // the selector takes the id found, also an unknown one.
  template <class Member, class Selector>
  int Union(uint32_t end, Selector* selector, Member member) {
    // A union holds exactly one member. Only one tag is read, and the surrounding Nested demands
    // that the member end where the union does, so a second member fails with kNatPkgBadLength. A
    // union of length 0 cannot succeed either.
    return Nested(end, [&](uint32_t union_end, uint32_t) {
      uint32_t id = 0;
      uint32_t wire = 0;
      NAT_TRY(Tag(&id, &wire));
      const int rc = member(id, wire, union_end);
      if (rc == 1) {
        NAT_TRY(Skip(wire));
      } else if (rc != kNatPkgOk) {
        return rc;
      }
      *selector = static_cast<Selector>(id);
      if (position() > union_end) return kNatPkgBadLength;
      return kNatPkgOk;
    });
  }

 private:
  TlvReadBuffer* in_;
  NatPkgForm form_;
};

// Must stay equal to the 1 that Reader::Fields and Reader::Union compare with, and differ from the
// kNatPkg codes, or an error would be taken for a field to skip.
constexpr int kUnknown = 1;

// --- packing -------------------------------------------------------------

int PackUniqAddr(Writer& w, const NatChannelUniqAddr& a) {
  NAT_TRY(w.U32(1, a.ip));
  NAT_TRY(w.U16(2, a.port));
  NAT_TRY(w.U16(3, a.port2));
  // UnpackUniqAddr takes at most 8 bytes for this field, so a larger array would pack but not
  // unpack.
  return w.Bytes(4, a.extra, sizeof(a.extra));
}

int PackUniq(Writer& w, const NatChannelUniq& u) {
  // Checked before anything of the structure is written; it also makes the default case below
  // stand for type 3 alone.
  if (u.uniq_type > 3) return kNatPkgNoMember;
  NAT_TRY(w.U8(1, u.uniq_type));
  // The type goes out twice, as field 1 and as the id of the union member. Id 0 is a proper member
  // here, although Fields would not mark it as present.
  return w.Nested(2, [&] {
    switch (u.uniq_type) {
      case 0:
        return w.Bytes(0, u.bytes, sizeof(u.bytes));
      case 1:
        return w.Nested(1, [&] { return PackUniqAddr(w, u.addr); });
      case 2:
        return w.U64(2, u.value);
      default:
        return w.U64Array(3, u.pair, 2);
    }
  });
}

int PackMembers(Writer& w, const NatChannelMemberList& m) {
  // Keeps the array write below within the member ids, and the list within what UnpackMembers can
  // hold.
  if (m.count > kNatChannelMaxMembers) return kNatPkgTooManyMembers;
  NAT_TRY(w.U16(1, m.count));
  // An empty list leaves out the ids altogether, because the reader refuses an array of length 0.
  // UnpackMembers therefore asks only for the count.
  if (m.count == 0) return kNatPkgOk;
  return w.U64Array(2, m.ids, m.count);
}

// The type picks the member and is its id on the wire. A type without a member fails the whole
// package instead of sending an empty union.
int PackNotifyInfo(Writer& w, uint32_t type, const NatChannelNotifyInfo& i) {
  switch (type) {
    case 1:
      return w.U64(1, i.user);
    case 2:
      return w.Nested(2, [&] { return PackMembers(w, i.members); });
    case 3:
      return w.U64(3, i.quit_user);
    case 4:
      return w.U16(4, i.reason);
    case 5:
      return w.Nested(5, [&] {
        NAT_TRY(w.U16(1, i.kick.reason));
        return w.U64(2, i.kick.reserved);
      });
    case 255:
      return w.U8(255, i.flag);
    default:
      return kNatPkgNoMember;
  }
}

// The command is the id of the body's union member. Each case opens a second length-delimited
// level inside the union that PackPkg opened. The two ping commands share one structure, as do
// block and unblock, so only the command tells them apart.
int PackBody(Writer& w, uint16_t cmd, const NatChannelPkgBody& b) {
  switch (cmd) {
    case NAT_CHANNEL_CMD_NEG_REQ:
      return w.Nested(cmd, [&] {
        const NatChannelNegReq& r = b.neg_req;
        NAT_TRY(w.U16(1, r.req_num));
        NAT_TRY(w.U64(2, r.game_id));
        NAT_TRY(w.U64(3, r.channel_id));
        NAT_TRY(w.U64(4, r.reserved4));
        NAT_TRY(w.U64(5, r.reserved5));
        NAT_TRY(w.Nested(6, [&] { return PackUniq(w, r.uniq); }));
        return w.U32(7, r.flags);
      });
    case NAT_CHANNEL_CMD_NEG_RSP:
      return w.Nested(cmd, [&] {
        const NatChannelNegRsp& r = b.neg_rsp;
        NAT_TRY(w.U32(1, r.result));
        NAT_TRY(w.U32(2, r.outer_ip));
        NAT_TRY(w.U32(3, r.outer_isp));
        NAT_TRY(w.Nested(4, [&] { return PackUniq(w, r.uniq); }));
        return w.Nested(5, [&] { return PackMembers(w, r.members); });
      });
    case NAT_CHANNEL_CMD_PING_REQ:
    case NAT_CHANNEL_CMD_PING_RSP:
      return w.Nested(cmd, [&] {
        NAT_TRY(w.U32(1, b.ping.ping_seq));
        return w.U64(2, b.ping.send_time_ms);
      });
    case NAT_CHANNEL_CMD_DATA:
      return w.Nested(cmd, [&] {
        NAT_TRY(w.U32(1, b.data.data_seq));
        NAT_TRY(w.U32(2, b.data.data_len));
        NAT_TRY(w.U32(3, b.data.msg_flags));
        NAT_TRY(w.U64(4, b.data.receiver));
        // 1 is the value UnpackData assumes when field 5 is absent, so it is not sent. Both places
        // must change together.
        if (b.data.message_flag == 1) return kNatPkgOk;
        return w.U32(5, b.data.message_flag);
      });
    case NAT_CHANNEL_CMD_NOTIFY:
      return w.Nested(cmd, [&] {
        const NatChannelNotify& n = b.notify;
        NAT_TRY(w.U32(1, n.data_seq));
        // PackNotifyInfo gets the same type as its selector, so field 2 and the union's member id
        // agree in what is sent.
        NAT_TRY(w.U32(2, n.notify_type));
        NAT_TRY(w.U32(3, n.reserved3));
        NAT_TRY(w.U64(4, n.reserved4));
        return w.Nested(
            5, [&] { return PackNotifyInfo(w, n.notify_type, n.info); });
      });
    case NAT_CHANNEL_CMD_BLOCK_MSG_TYPE:
    case NAT_CHANNEL_CMD_UNBLOCK_MSG_TYPE:
      return w.Nested(cmd, [&] { return w.U32(1, b.block.msg_type); });
    default:
      return kNatPkgNoMember;
  }
}

int PackPkg(Writer& w, const NatChannelPkg& p) {
  // The head goes first, with the command, as field 1 of the package; the body follows as field 2.
  NAT_TRY(w.Nested(1, [&] {
    NAT_TRY(w.U16(1, p.head.magic));
    NAT_TRY(w.U16(2, p.head.cmd));
    NAT_TRY(w.U32(3, p.head.reserved));
    NAT_TRY(w.U32(4, p.head.token));
    NAT_TRY(w.U64(5, p.head.user_id));
    return w.U32(6, p.head.pkg_seq);
  }));
  // The member is chosen by the head's command, so the caller must fill the body structure that
  // belongs to head.cmd. A command without one fails here, after the head has been written.
  return w.Nested(2, [&] { return PackBody(w, p.head.cmd, p.body); });
}

// Lays out the form byte at offset 0, the total length at 1 to 4 and then the fields. Both public
// pack calls come through here and differ only in the form.
int PackWhole(const NatChannelPkg& pkg, uint8_t* buffer, uint32_t size,
              uint32_t* written, NatPkgForm form) {
  if (written != nullptr) *written = 0;
  if (buffer == nullptr || size == 0) return kNatPkgNullBuffer;
  TlvWriteBuffer out(buffer, size);
  // The size was checked to be at least 1, so this byte has room.
  out.WriteUInt8(form == NatPkgForm::kFixed ? kNatChannelFormFixed
                                            : kNatChannelFormVariable);
  int rc = out.ReserveUInt32();
  if (rc == kNatPkgOk) {
    Writer w(&out, form);
    rc = PackPkg(w, pkg);
    // Counts the whole package, its five leading bytes included, unlike the lengths Writer::Nested
    // fills in. It is also written when packing failed, so the return code decides whether the
    // buffer is usable.
    out.WriteUInt32At(out.used(), 1);
  }
  // After a failure this tells how far the writing got, not the size of a package.
  if (written != nullptr) *written = out.used();
  return rc;
}

// --- unpacking -----------------------------------------------------------

constexpr uint32_t Bits(std::initializer_list<int> ids) {
  // Builds the mask that Fields compares with its present bits: Bits({2, 3, 6, 7}) is 0x66. The
  // ids must lie between 1 and 32 for the shift to be valid.
  uint32_t bits = 0;
  for (int id : ids) bits |= 1u << (id - 1);
  return bits;
}

int UnpackUniqAddr(Reader& r, uint32_t end, NatChannelUniqAddr* a) {
  // The callback gets the structure's end as `e` and hands it to fields with a length, which may
  // not reach beyond it.
  return r.Fields(end, Bits({1, 2, 3, 4}), &a->present,
                  [&](uint32_t id, uint32_t, uint32_t e) -> int {
                    switch (id) {
                      case 1:
                        return r.U32(&a->ip);
                      case 2:
                        return r.U16(&a->port);
                      case 3:
                        return r.U16(&a->port2);
                      case 4:
                        return r.Bytes(e, a->extra, 8);
                      default:
                        return kUnknown;
                    }
                  });
}

int UnpackUniq(Reader& r, uint32_t end, NatChannelUniq* u) {
  return r.Fields(
      end, Bits({1, 2}), &u->present,
      [&](uint32_t id, uint32_t, uint32_t e) -> int {
        switch (id) {
          case 1:
            return r.U8(&u->uniq_type);
          case 2:
            // The union stores its member id in uniq_type over what field 1 gave. With the union
            // sent last, as PackUniq does, the type names the member that was really on the wire.
            return r.Union(e, &u->uniq_type,
                           [&](uint32_t m, uint32_t, uint32_t ue) -> int {
                             switch (m) {
                               case 0:
                                 // At most 16 bytes; a longer field fails in Reader::Array.
                                 return r.Bytes(ue, u->bytes, 16);
                               case 1:
                                 return r.Nested(ue, [&](uint32_t f, uint32_t) {
                                   return UnpackUniqAddr(r, f, &u->addr);
                                 });
                               case 2:
                                 return r.U64(&u->value);
                               case 3: {
                                 uint32_t n = 0;
                                 return r.U64Array(ue, u->pair, 2, &n);
                               }
                               default:
                                 return kUnknown;
                             }
                           });
          default:
            return kUnknown;
        }
      });
}

int UnpackMembers(Reader& r, uint32_t end, NatChannelMemberList* m) {
  return r.Fields(
      end, Bits({1}), &m->present,
      [&](uint32_t id, uint32_t, uint32_t e) -> int {
        switch (id) {
          case 1:
            return r.U16(&m->count);
          case 2: {
            uint32_t n = 0;
            NAT_TRY(r.U64Array(e, m->ids, kNatChannelMaxMembers, &n));
            // The number of ids decoded replaces the announced count: a count of 5 followed by
            // three ids ends as 3.
            m->count = static_cast<uint16_t>(n);
            return kNatPkgOk;
          }
          default:
            return kUnknown;
        }
      });
}

int UnpackKick(Reader& r, uint32_t end, NatChannelKickInfo* k) {
  return r.Fields(end, Bits({1, 2}), &k->present,
                  [&](uint32_t id, uint32_t, uint32_t) -> int {
                    switch (id) {
                      case 1:
                        return r.U16(&k->reason);
                      case 2:
                        return r.U64(&k->reserved);
                      default:
                        return kUnknown;
                    }
                  });
}

// Decodes the one member that Union found for a notification. An unknown id is skipped by Union,
// which still stores it as the type, so callers must expect types without a case here.
int UnpackNotifyMember(Reader& r, uint32_t id, uint32_t end,
                       NatChannelNotifyInfo* i) {
  switch (id) {
    case 1:
      return r.U64(&i->user);
    case 2:
      return r.Nested(end, [&](uint32_t f, uint32_t) {
        return UnpackMembers(r, f, &i->members);
      });
    case 3:
      return r.U64(&i->quit_user);
    case 4:
      return r.U16(&i->reason);
    case 5:
      return r.Nested(end, [&](uint32_t f, uint32_t) {
        return UnpackKick(r, f, &i->kick);
      });
    case 255:
      return r.U8(&i->flag);
    default:
      return kUnknown;
  }
}

int UnpackNegReq(Reader& r, uint32_t end, NatChannelNegReq* q) {
  // The writer sends fields 1, 4 and 5 too, but the reader does without them. One that is missing
  // leaves its member unchanged; `present` tells which ones came.
  return r.Fields(end, Bits({2, 3, 6, 7}), &q->present,
                  [&](uint32_t id, uint32_t, uint32_t e) -> int {
                    switch (id) {
                      case 1:
                        return r.U16(&q->req_num);
                      case 2:
                        return r.U64(&q->game_id);
                      case 3:
                        return r.U64(&q->channel_id);
                      case 4:
                        return r.U64(&q->reserved4);
                      case 5:
                        return r.U64(&q->reserved5);
                      case 6:
                        return r.Nested(e, [&](uint32_t f, uint32_t) {
                          return UnpackUniq(r, f, &q->uniq);
                        });
                      case 7:
                        return r.U32(&q->flags);
                      default:
                        return kUnknown;
                    }
                  });
}

int UnpackNegRsp(Reader& r, uint32_t end, NatChannelNegRsp* s) {
  // Only the result is required, so an answer without address, uniq or members is still complete.
  return r.Fields(end, Bits({1}), &s->present,
                  [&](uint32_t id, uint32_t, uint32_t e) -> int {
                    switch (id) {
                      case 1:
                        return r.U32(&s->result);
                      case 2:
                        return r.U32(&s->outer_ip);
                      case 3:
                        return r.U32(&s->outer_isp);
                      case 4:
                        return r.Nested(e, [&](uint32_t f, uint32_t) {
                          return UnpackUniq(r, f, &s->uniq);
                        });
                      case 5:
                        return r.Nested(e, [&](uint32_t f, uint32_t) {
                          return UnpackMembers(r, f, &s->members);
                        });
                      default:
                        return kUnknown;
                    }
                  });
}

int UnpackPing(Reader& r, uint32_t end, NatChannelPing* p) {
  return r.Fields(end, Bits({1, 2}), &p->present,
                  [&](uint32_t id, uint32_t, uint32_t) -> int {
                    switch (id) {
                      case 1:
                        return r.U32(&p->ping_seq);
                      case 2:
                        return r.U64(&p->send_time_ms);
                      default:
                        return kUnknown;
                    }
                  });
}

int UnpackData(Reader& r, uint32_t end, NatChannelData* d) {
  // Set before reading because the writer leaves out field 5 when the flag is 1. Otherwise a
  // reused object would keep the flag of an earlier package.
  d->message_flag = 1;
  return r.Fields(end, Bits({1, 2}), &d->present,
                  [&](uint32_t id, uint32_t, uint32_t) -> int {
                    switch (id) {
                      case 1:
                        return r.U32(&d->data_seq);
                      case 2:
                        return r.U32(&d->data_len);
                      case 3:
                        return r.U32(&d->msg_flags);
                      case 4:
                        return r.U64(&d->receiver);
                      case 5:
                        return r.U32(&d->message_flag);
                      default:
                        return kUnknown;
                    }
                  });
}

int UnpackNotify(Reader& r, uint32_t end, NatChannelNotify* n) {
  // The type alone is required, so a notification may come without its union; the bit of id 5 in
  // `present` tells whether `info` was filled.
  return r.Fields(end, Bits({2}), &n->present,
                  [&](uint32_t id, uint32_t, uint32_t e) -> int {
                    switch (id) {
                      case 1:
                        return r.U32(&n->data_seq);
                      case 2:
                        return r.U32(&n->notify_type);
                      case 3:
                        return r.U32(&n->reserved3);
                      case 4:
                        return r.U64(&n->reserved4);
                      case 5:
                        // The member's id replaces the type read from field 2, so notify_type
                        // matches the part of `info` that was decoded.
                        return r.Union(e, &n->notify_type,
                                       [&](uint32_t m, uint32_t, uint32_t ue) {
                                         return UnpackNotifyMember(r, m, ue,
                                                                   &n->info);
                                       });
                      default:
                        return kUnknown;
                    }
                  });
}

int UnpackBlock(Reader& r, uint32_t end, NatChannelBlockMsgType* b) {
  return r.Fields(end, Bits({1}), &b->present,
                  [&](uint32_t id, uint32_t, uint32_t) -> int {
                    if (id != 1) return kUnknown;
                    return r.U32(&b->msg_type);
                  });
}

int UnpackBodyMember(Reader& r, uint32_t cmd, uint32_t end,
                     NatChannelPkgBody* b) {
  // Opens the structure's own length-delimited level inside the union and drops the length, which
  // the decoders do not need.
  auto nested = [&](auto decode) {
    return r.Nested(end, [&](uint32_t f, uint32_t) { return decode(f); });
  };
  switch (cmd) {
    case NAT_CHANNEL_CMD_NEG_REQ:
      return nested(
          [&](uint32_t f) { return UnpackNegReq(r, f, &b->neg_req); });
    case NAT_CHANNEL_CMD_NEG_RSP:
      return nested(
          [&](uint32_t f) { return UnpackNegRsp(r, f, &b->neg_rsp); });
    case NAT_CHANNEL_CMD_PING_REQ:
    case NAT_CHANNEL_CMD_PING_RSP:
      return nested([&](uint32_t f) { return UnpackPing(r, f, &b->ping); });
    case NAT_CHANNEL_CMD_DATA:
      return nested([&](uint32_t f) { return UnpackData(r, f, &b->data); });
    case NAT_CHANNEL_CMD_NOTIFY:
      return nested([&](uint32_t f) { return UnpackNotify(r, f, &b->notify); });
    case NAT_CHANNEL_CMD_BLOCK_MSG_TYPE:
    case NAT_CHANNEL_CMD_UNBLOCK_MSG_TYPE:
      return nested([&](uint32_t f) { return UnpackBlock(r, f, &b->block); });
    default:
      // A command without a case does not fail the package: Union skips the content and still
      // stores the id in head.cmd. Callers must check the command before they use the body.
      return kUnknown;
  }
}

int UnpackHead(Reader& r, uint32_t end, NatChannelPkgHead* h) {
  // The head has no optional field: a package lacking one of the six fails with
  // kNatPkgMissingField.
  return r.Fields(end, Bits({1, 2, 3, 4, 5, 6}), &h->present,
                  [&](uint32_t id, uint32_t, uint32_t) -> int {
                    switch (id) {
                      case 1:
                        return r.U16(&h->magic);
                      case 2:
                        return r.U16(&h->cmd);
                      case 3:
                        return r.U32(&h->reserved);
                      case 4:
                        return r.U32(&h->token);
                      case 5:
                        return r.U64(&h->user_id);
                      case 6:
                        return r.U32(&h->pkg_seq);
                      default:
                        return kUnknown;
                    }
                  });
}

int UnpackPkg(Reader& r, uint32_t end, NatChannelPkg* p) {
  // A package with a head but no body is accepted; bit 1 of `present` is set once field 2 has been
  // read.
  return r.Fields(end, Bits({1}), &p->present,
                  [&](uint32_t id, uint32_t, uint32_t e) -> int {
                    switch (id) {
                      case 1:
                        return r.Nested(e, [&](uint32_t f, uint32_t) {
                          return UnpackHead(r, f, &p->head);
                        });
                      case 2:
                        // The member id is written into head.cmd over the value from the head.
                        // With the body after the head, as PackPkg sends them, the command names
                        // the body that was decoded.
                        return r.Union(e, &p->head.cmd,
                                       [&](uint32_t m, uint32_t, uint32_t ue) {
                                         return UnpackBodyMember(r, m, ue,
                                                                 &p->body);
                                       });
                      default:
                        return kUnknown;
                    }
                  });
}

}  // namespace

int NatChannelPkg::Pack(uint8_t* buffer, uint32_t size,
                        uint32_t* written) const {
  // Full-width numbers make the size independent of the values; Unpack learns the form from the
  // first byte and reads either.
  return PackWhole(*this, buffer, size, written, NatPkgForm::kFixed);
}

int PackNatChannelPkgVariable(const NatChannelPkg& pkg, uint8_t* buffer,
                              uint32_t size, uint32_t* written) {
  // Small numbers take less room in this form, so the size depends on the values.
  return PackWhole(pkg, buffer, size, written, NatPkgForm::kVariable);
}

int NatChannelPkg::Unpack(const uint8_t* bytes, uint32_t size,
                          uint32_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  if (bytes == nullptr) return kNatPkgNullBuffer;
  // Has to come before the form and length bytes are read below.
  if (size < kNatChannelPrefixLength) return kNatPkgShort;
  if (bytes[0] != kNatChannelFormFixed && bytes[0] != kNatChannelFormVariable) {
    return kNatPkgBadForm;
  }
  // The total has its most significant byte first: 00 00 01 02 is 258.
  const uint32_t total = (uint32_t{bytes[1]} << 24) |
                         (uint32_t{bytes[2]} << 16) |
                         (uint32_t{bytes[3]} << 8) | uint32_t{bytes[4]};
  // More bytes than the total are fine, and `consumed` then shows where the package ended. Fewer
  // mean that it has not arrived whole.
  if (total > size) return kNatPkgShort;
  TlvReadBuffer in(bytes, size);
  in.SkipBytes(kNatChannelPrefixLength);
  Reader r(&in, bytes[0] == kNatChannelFormFixed ? NatPkgForm::kFixed
                                                 : NatPkgForm::kVariable);
  // The total is the outermost end and counts from the first byte, like the reader's position.
  // Decoding writes straight into this object, so a failure can leave it partly filled.
  const int rc = UnpackPkg(r, total, this);
  // Given after a failure as well, where it is the position at which reading stopped.
  if (consumed != nullptr) *consumed = in.position();
  return rc;
}

void NatChannelPkg::Init() {
  // Clears the head and the package's own marks; the body keeps its contents and counts as absent
  // while `present` is 0.
  head = NatChannelPkgHead();
  present = 0;
}

}  // namespace velk::service
