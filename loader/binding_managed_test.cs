// A managed game's use of the flat binding: records and an event built,
// changed, copied, read and freed through the plain exports of velk_api.
// Every char* result is taken as an IntPtr and copied at once.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class Native {
  const string Lib = "libvelk_api.so";

  [DllImport(Lib)] public static extern IntPtr CSharp_new_VelkID__SWIG_1(ulong id);
  [DllImport(Lib)] public static extern ulong CSharp_VelkID_get_id(IntPtr id);
  [DllImport(Lib)] public static extern void CSharp_delete_VelkID(IntPtr id);

  [DllImport(Lib)] public static extern IntPtr CSharp_new_VelkFriendInfo__SWIG_0();
  [DllImport(Lib)] public static extern IntPtr CSharp_new_VelkFriendInfo__SWIG_1(IntPtr source);
  [DllImport(Lib)] public static extern void CSharp_delete_VelkFriendInfo(IntPtr record);
  [DllImport(Lib)] public static extern void CSharp_VelkFriendInfo_friend_velk_id_set(IntPtr record, IntPtr id);
  [DllImport(Lib)] public static extern IntPtr CSharp_VelkFriendInfo_friend_velk_id_get(IntPtr record);
  [DllImport(Lib)] public static extern void CSharp_VelkFriendInfo_friend_type_set(IntPtr record, int type);
  [DllImport(Lib)] public static extern int CSharp_VelkFriendInfo_friend_type_get(IntPtr record);

  [DllImport(Lib)] public static extern IntPtr CSharp_new_CreateGameServerOptions__SWIG_0();
  [DllImport(Lib)] public static extern void CSharp_delete_CreateGameServerOptions(IntPtr record);
  [DllImport(Lib)] public static extern void CSharp_CreateGameServerOptions_has_password_set(IntPtr record, int flag);
  [DllImport(Lib)] public static extern int CSharp_CreateGameServerOptions_has_password_get(IntPtr record);

  [DllImport(Lib)] public static extern IntPtr CSharp_new_VelkFriendsListChanged__SWIG_0();
  [DllImport(Lib)] public static extern IntPtr CSharp_new_VelkFriendsListChanged__SWIG_1(IntPtr source);
  [DllImport(Lib)] public static extern void CSharp_delete_VelkFriendsListChanged(IntPtr record);
  [DllImport(Lib)] public static extern IntPtr CSharp_VelkFriendsListChanged_SWIGUpcast(IntPtr record);
  [DllImport(Lib)] public static extern int CSharp_EventBase_get_event_id(IntPtr record);
  [DllImport(Lib)] public static extern int CSharp_EventBase_result_get(IntPtr record);
  [DllImport(Lib)] public static extern void CSharp_EventBase_user_data_set(IntPtr record, byte[] text);
  [DllImport(Lib)] public static extern IntPtr CSharp_EventBase_user_data_get(IntPtr record);
}

static class Program {
  static int failures = 0;

  static void Expect(bool ok, string what) {
    if (!ok) {
      Console.Error.WriteLine("FAILED: " + what);
      ++failures;
    }
  }

  static void FriendRecord() {
    const ulong kId = 0x0100000123456789UL;
    IntPtr friend = Native.CSharp_new_VelkFriendInfo__SWIG_0();
    Expect(friend != IntPtr.Zero, "new VelkFriendInfo");
    IntPtr id = Native.CSharp_new_VelkID__SWIG_1(kId);
    Native.CSharp_VelkFriendInfo_friend_velk_id_set(friend, id);
    Native.CSharp_delete_VelkID(id);
    Native.CSharp_VelkFriendInfo_friend_type_set(friend, 3);

    IntPtr copy = Native.CSharp_new_VelkFriendInfo__SWIG_1(friend);
    Native.CSharp_delete_VelkFriendInfo(friend);
    ulong read = Native.CSharp_VelkID_get_id(
        Native.CSharp_VelkFriendInfo_friend_velk_id_get(copy));
    Expect(read == kId, "64-bit id through the copy: " + read);
    Expect(Native.CSharp_VelkFriendInfo_friend_type_get(copy) == 3, "friend type");
    Native.CSharp_delete_VelkFriendInfo(copy);
  }

  static void Flag() {
    IntPtr options = Native.CSharp_new_CreateGameServerOptions__SWIG_0();
    Expect(Native.CSharp_CreateGameServerOptions_has_password_get(options) == 0, "flag default");
    Native.CSharp_CreateGameServerOptions_has_password_set(options, 2);
    Expect(Native.CSharp_CreateGameServerOptions_has_password_get(options) == 1, "flag set with 2");
    Native.CSharp_delete_CreateGameServerOptions(options);
  }

  static void Event() {
    const string kText = "zone \u00e9\u4e16\u754c";
    IntPtr changed = Native.CSharp_new_VelkFriendsListChanged__SWIG_0();
    IntPtr baseRecord = Native.CSharp_VelkFriendsListChanged_SWIGUpcast(changed);
    Expect(Native.CSharp_EventBase_get_event_id(baseRecord) == 12010, "event id");
    Expect(Native.CSharp_EventBase_result_get(baseRecord) == 1, "result when new");
    Native.CSharp_EventBase_user_data_set(baseRecord, BindingTexts.Utf8(kText));
    Native.CSharp_EventBase_user_data_set(baseRecord, null);  // reported, kept
    Expect(BindingTexts.CopyText(Native.CSharp_EventBase_user_data_get(baseRecord)) == kText,
           "null text keeps the field");

    IntPtr copy = Native.CSharp_new_VelkFriendsListChanged__SWIG_1(changed);
    Native.CSharp_delete_VelkFriendsListChanged(changed);
    IntPtr copyBase = Native.CSharp_VelkFriendsListChanged_SWIGUpcast(copy);
    Expect(BindingTexts.CopyText(Native.CSharp_EventBase_user_data_get(copyBase)) == kText,
           "UTF-8 text through the copy");
    Expect(Native.CSharp_EventBase_get_event_id(copyBase) == 12010, "copy's id");
    Native.CSharp_delete_VelkFriendsListChanged(copy);
  }

  static int Main() {
    FriendRecord();
    Flag();
    Event();
    if (failures == 0) Console.WriteLine("managed binding: all checks passed");
    return failures == 0 ? 0 : 1;
  }
}
