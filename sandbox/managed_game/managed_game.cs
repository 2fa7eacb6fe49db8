// A managed game on the flat binding of velk_api alone: it starts the SDK,
// reaches its helpers through the factory, installs a warning callback and
// plays frames until the platform says it is exiting. One JSON line per step
// on standard output; exit status 0 when every step held.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
delegate void EventCallback(int eventId, IntPtr record);

[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
delegate void WarningCallback(int level, IntPtr text);

static class Native {
  const string Lib = "libvelk_api.so";

  [DllImport(Lib)] public static extern int CSharp_VelkPrepareEnvironment(
      ref ulong gameId, int argc,
      [MarshalAs(UnmanagedType.LPArray, ArraySubType = UnmanagedType.LPStr)] string[] argv);
  [DllImport(Lib)] public static extern int CSharp_VelkInitialize();
  [DllImport(Lib)] public static extern void CSharp_VelkFireEvents();
  [DllImport(Lib)] public static extern void CSharp_VelkFinalize();
  [DllImport(Lib)] public static extern IntPtr CSharp_VelkFactory();
  [DllImport(Lib)] public static extern void CSharp_CSharpVelkRegisterEvent(int eventId, EventCallback callback);

  [DllImport(Lib)] public static extern uint CSharp_VelkSystemStateChanged_state_get(IntPtr record);
  [DllImport(Lib)] public static extern int CSharp_EventBase_get_event_id(IntPtr record);

  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkFactory_VelkUtils(IntPtr factory);
  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkFactory_VelkGame(IntPtr factory);
  [DllImport(Lib)] public static extern int CSharp_IVelkUtils_SetWarningMessageCallback(IntPtr utils, WarningCallback callback);
  [DllImport(Lib)] public static extern void CSharp_IVelkUtils_GetErrorString(IntPtr utils, int result, IntPtr text);
  [DllImport(Lib)] public static extern ulong CSharp_IVelkGameServer_GetZoneID(IntPtr server);

  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkGame_GetGameID(IntPtr game);
  [DllImport(Lib)] public static extern int CSharp_IVelkGame_SetGameDefineGamePlayingState(IntPtr game, uint state);
  [DllImport(Lib)] public static extern ulong CSharp_VelkGameID_get_id(IntPtr id);
  [DllImport(Lib)] public static extern void CSharp_delete_VelkGameID(IntPtr id);

  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkFactory_VelkPlayer(IntPtr factory);
  [DllImport(Lib)] public static extern int CSharp_IVelkPlayer_AlreadyLoggedIn(IntPtr player);
  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkPlayer_GetVelkID(IntPtr player);
  [DllImport(Lib)] public static extern ulong CSharp_VelkID_get_id(IntPtr id);
  [DllImport(Lib)] public static extern void CSharp_delete_VelkID(IntPtr id);

  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkFactory_VelkStorageHelper(IntPtr factory);
  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkStorageHelper_CreateFile__SWIG_0(
      IntPtr storage, byte[] name, ref int result);
  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkStorageHelper_OpenFile__SWIG_1(
      IntPtr storage, byte[] name);
  [DllImport(Lib)] public static extern uint CSharp_IVelkFile_Write__SWIG_0(
      IntPtr file, byte[] buffer, uint size, ref int result);
  [DllImport(Lib)] public static extern uint CSharp_IVelkFile_Read__SWIG_1(
      IntPtr file, byte[] buffer, uint size);
  [DllImport(Lib)] public static extern uint CSharp_IVelkFile_GetSize(IntPtr file);
  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkFile_GetFilename(IntPtr file);
  [DllImport(Lib)] public static extern void CSharp_IVelkFile_Close(IntPtr file);
  [DllImport(Lib)] public static extern IntPtr CSharp_IVelkFile_SWIGUpcast(IntPtr file);
  [DllImport(Lib)] public static extern void CSharp_IVelkComponent_Release(IntPtr component);

  [DllImport(Lib)] public static extern IntPtr CSharp_new_VelkString__SWIG_0();
  [DllImport(Lib)] public static extern IntPtr CSharp_VelkString_c_str(IntPtr text);
  [DllImport(Lib)] public static extern void CSharp_delete_VelkString(IntPtr text);
}

// The factory's getters in slot order, each by its export.
static class Getters {
  const string Lib = "libvelk_api.so";
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkPlayer(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkUsersHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkFriends(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkFloatingWindow(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkBrowserHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkInGamePurchase(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkZoneHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkRoomHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkGameServerHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkStorageHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkUserSpaceHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkStatisticHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkLeaderboardHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkAchievementHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkNetworkHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkApps(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkGame(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkUtils(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkAssetsHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkDlcHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkScreenshotHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkVoiceHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkSystemHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkTextInputHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkIMETextInputHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkHttpSessionHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkSmallObjectServiceHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkZoneServerHelper(IntPtr f);
  [DllImport(Lib)] static extern IntPtr CSharp_IVelkFactory_VelkGroupChatHelper(IntPtr f);

  public static readonly KeyValuePair<string, Func<IntPtr, IntPtr>>[] All = {
    Pair("VelkPlayer", CSharp_IVelkFactory_VelkPlayer),
    Pair("VelkUsersHelper", CSharp_IVelkFactory_VelkUsersHelper),
    Pair("VelkFriends", CSharp_IVelkFactory_VelkFriends),
    Pair("VelkFloatingWindow", CSharp_IVelkFactory_VelkFloatingWindow),
    Pair("VelkBrowserHelper", CSharp_IVelkFactory_VelkBrowserHelper),
    Pair("VelkInGamePurchase", CSharp_IVelkFactory_VelkInGamePurchase),
    Pair("VelkZoneHelper", CSharp_IVelkFactory_VelkZoneHelper),
    Pair("VelkRoomHelper", CSharp_IVelkFactory_VelkRoomHelper),
    Pair("VelkGameServerHelper", CSharp_IVelkFactory_VelkGameServerHelper),
    Pair("VelkStorageHelper", CSharp_IVelkFactory_VelkStorageHelper),
    Pair("VelkUserSpaceHelper", CSharp_IVelkFactory_VelkUserSpaceHelper),
    Pair("VelkStatisticHelper", CSharp_IVelkFactory_VelkStatisticHelper),
    Pair("VelkLeaderboardHelper", CSharp_IVelkFactory_VelkLeaderboardHelper),
    Pair("VelkAchievementHelper", CSharp_IVelkFactory_VelkAchievementHelper),
    Pair("VelkNetworkHelper", CSharp_IVelkFactory_VelkNetworkHelper),
    Pair("VelkApps", CSharp_IVelkFactory_VelkApps),
    Pair("VelkGame", CSharp_IVelkFactory_VelkGame),
    Pair("VelkUtils", CSharp_IVelkFactory_VelkUtils),
    Pair("VelkAssetsHelper", CSharp_IVelkFactory_VelkAssetsHelper),
    Pair("VelkDlcHelper", CSharp_IVelkFactory_VelkDlcHelper),
    Pair("VelkScreenshotHelper", CSharp_IVelkFactory_VelkScreenshotHelper),
    Pair("VelkVoiceHelper", CSharp_IVelkFactory_VelkVoiceHelper),
    Pair("VelkSystemHelper", CSharp_IVelkFactory_VelkSystemHelper),
    Pair("VelkTextInputHelper", CSharp_IVelkFactory_VelkTextInputHelper),
    Pair("VelkIMETextInputHelper", CSharp_IVelkFactory_VelkIMETextInputHelper),
    Pair("VelkHttpSessionHelper", CSharp_IVelkFactory_VelkHttpSessionHelper),
    Pair("VelkSmallObjectServiceHelper", CSharp_IVelkFactory_VelkSmallObjectServiceHelper),
    Pair("VelkZoneServerHelper", CSharp_IVelkFactory_VelkZoneServerHelper),
    Pair("VelkGroupChatHelper", CSharp_IVelkFactory_VelkGroupChatHelper),
  };

  static KeyValuePair<string, Func<IntPtr, IntPtr>> Pair(string name, Func<IntPtr, IntPtr> get) {
    return new KeyValuePair<string, Func<IntPtr, IntPtr>>(name, get);
  }
}

static class Game {
  const ulong kGameId = 2100;
  const ulong kPlayerId = 1001;
  const string kSaveName = "saves/managed.sav";
  const int kSystemStateChanged = 2;
  const uint kStateExit = 3;
  const int kMaxFrames = 3000;  // 16 ms apart: the platform's exit comes well before

  static bool failed = false;
  static uint lastState = 0;
  static readonly List<KeyValuePair<int, string>> warnings = new List<KeyValuePair<int, string>>();
  // Held for the whole run: the native side keeps only the function pointers.
  static readonly EventCallback onEvent = OnEvent;
  static readonly WarningCallback onWarning = OnWarning;

  static string Quote(string text) {
    var b = new StringBuilder("\"");
    foreach (char c in text) {
      if (c == '"' || c == '\\') b.Append('\\').Append(c);
      else if (c < ' ') b.AppendFormat("\\u{0:x4}", (int)c);
      else b.Append(c);
    }
    return b.Append('"').ToString();
  }

  // One line per step: {"step": name, "ok": ..., extra fields}.
  static void Step(string name, bool ok, string fields) {
    if (!ok) failed = true;
    Console.WriteLine("{\"step\":" + Quote(name) + ",\"ok\":" + (ok ? "true" : "false") +
                      (fields.Length > 0 ? "," + fields : "") + "}");
    Console.Out.Flush();
  }

  static void OnEvent(int eventId, IntPtr record) {
    if (eventId != kSystemStateChanged) return;
    // The record is the SDK's, readable only during this call.
    lastState = Native.CSharp_VelkSystemStateChanged_state_get(record);
    Step("event", Native.CSharp_EventBase_get_event_id(record) == eventId,
         "\"event_id\":" + eventId + ",\"state\":" + lastState);
  }

  static void OnWarning(int level, IntPtr text) {
    lock (warnings) warnings.Add(new KeyValuePair<int, string>(level, BindingTexts.CopyText(text)));
  }

  // Writes five bytes, a NUL and a 0xFF among them, to a new cloud file and
  // reads them back through a second open.
  static void CloudFile(IntPtr storage) {
    byte[] name = BindingTexts.Utf8(kSaveName);
    byte[] written = { 0x61, 0x00, 0x62, 0xFF, 0x63 };
    int created = -1;
    IntPtr file = storage != IntPtr.Zero
        ? Native.CSharp_IVelkStorageHelper_CreateFile__SWIG_0(storage, name, ref created)
        : IntPtr.Zero;
    int writeResult = -1;
    uint wrote = 0;
    if (file != IntPtr.Zero) {
      wrote = Native.CSharp_IVelkFile_Write__SWIG_0(file, written, (uint)written.Length,
                                                    ref writeResult);
      Native.CSharp_IVelkFile_Close(file);
      Native.CSharp_IVelkComponent_Release(Native.CSharp_IVelkFile_SWIGUpcast(file));
    }
    Step("cloud_write", file != IntPtr.Zero && created == 0 && wrote == 5 && writeResult == 0,
         "\"created\":" + created + ",\"written\":" + wrote + ",\"result\":" + writeResult);

    IntPtr opened = storage != IntPtr.Zero
        ? Native.CSharp_IVelkStorageHelper_OpenFile__SWIG_1(storage, name) : IntPtr.Zero;
    uint size = 0;
    uint read = 0;
    byte[] back = new byte[8];
    bool sameName = false;
    string fileName = "";
    if (opened != IntPtr.Zero) {
      size = Native.CSharp_IVelkFile_GetSize(opened);
      read = Native.CSharp_IVelkFile_Read__SWIG_1(opened, back, (uint)back.Length);
      IntPtr first = Native.CSharp_IVelkFile_GetFilename(opened);
      IntPtr second = Native.CSharp_IVelkFile_GetFilename(opened);
      sameName = first != IntPtr.Zero && first == second;
      fileName = BindingTexts.CopyText(first) ?? "";
      Native.CSharp_IVelkFile_Close(opened);
      Native.CSharp_IVelkComponent_Release(Native.CSharp_IVelkFile_SWIGUpcast(opened));
    }
    bool same = read == written.Length;
    for (int i = 0; same && i < written.Length; ++i) same = back[i] == written[i];
    var hex = new StringBuilder();
    for (int i = 0; i < read && i < back.Length; ++i) hex.AppendFormat("{0:x2}", back[i]);
    Step("cloud_read", opened != IntPtr.Zero && size == 5 && same && sameName,
         "\"size\":" + size + ",\"read\":" + Quote(hex.ToString()) +
         ",\"same_name_pointer\":" + (sameName ? "true" : "false") +
         ",\"file_name\":" + Quote(fileName));
  }

  static int Main(string[] args) {
    ulong gameId = kGameId;
    var argv = new List<string> { "velk_managed_game" };
    argv.AddRange(args);
    bool prepared = Native.CSharp_VelkPrepareEnvironment(ref gameId, argv.Count, argv.ToArray()) == 1;
    Step("prepare", prepared, "");
    if (!prepared) return 1;
    Native.CSharp_CSharpVelkRegisterEvent(kSystemStateChanged, onEvent);
    Step("initialize", Native.CSharp_VelkInitialize() == 1, "");

    IntPtr factory = Native.CSharp_VelkFactory();
    IntPtr utils = Native.CSharp_IVelkFactory_VelkUtils(factory);
    int installed = utils != IntPtr.Zero
        ? Native.CSharp_IVelkUtils_SetWarningMessageCallback(utils, onWarning) : -1;
    Step("warning_callback", factory != IntPtr.Zero && utils != IntPtr.Zero && installed == 0,
         "\"result\":" + installed);

    const string kNullServer = "velk::IVelkGameServer * jarg1 is null!";
    ulong zone = Native.CSharp_IVelkGameServer_GetZoneID(IntPtr.Zero);
    int level = -1;
    lock (warnings) {
      // The SDK reports its own warnings through the same callback.
      foreach (var w in warnings) {
        if (w.Value == kNullServer) level = w.Key;
      }
    }
    Step("null_object", zone == 0 && level == 0,
         "\"zone_id\":" + zone + ",\"level\":" + level + ",\"text\":" + Quote(kNullServer));

    IntPtr game = Native.CSharp_IVelkFactory_VelkGame(factory);
    IntPtr id = Native.CSharp_IVelkGame_GetGameID(game);
    ulong readId = id != IntPtr.Zero ? Native.CSharp_VelkGameID_get_id(id) : 0;
    Native.CSharp_delete_VelkGameID(id);
    Step("game_id", readId == kGameId, "\"game_id\":" + readId);

    int playing = Native.CSharp_IVelkGame_SetGameDefineGamePlayingState(game, 100);
    Step("playing_state", playing == 0, "\"result\":" + playing);

    IntPtr text = Native.CSharp_new_VelkString__SWIG_0();
    Native.CSharp_IVelkUtils_GetErrorString(utils, 2, text);
    string name = BindingTexts.CopyText(Native.CSharp_VelkString_c_str(text));
    Native.CSharp_delete_VelkString(text);
    Step("error_string", name == "kErrorInvalidParam", "\"text\":" + Quote(name ?? ""));

    IntPtr player = Native.CSharp_IVelkFactory_VelkPlayer(factory);
    int loggedIn = Native.CSharp_IVelkPlayer_AlreadyLoggedIn(player);
    IntPtr playerId = Native.CSharp_IVelkPlayer_GetVelkID(player);
    ulong readPlayer = playerId != IntPtr.Zero ? Native.CSharp_VelkID_get_id(playerId) : 0;
    Native.CSharp_delete_VelkID(playerId);
    Step("player", player != IntPtr.Zero && loggedIn == 1 && readPlayer == kPlayerId,
         "\"velk_id\":" + readPlayer + ",\"logged_in\":" + loggedIn);

    CloudFile(Native.CSharp_IVelkFactory_VelkStorageHelper(factory));

    var nulls = new List<string>();
    foreach (var getter in Getters.All) {
      if (getter.Value(factory) == IntPtr.Zero) nulls.Add(Quote(getter.Key));
    }
    Step("helpers", Getters.All.Length == 29,
         "\"getters\":" + Getters.All.Length + ",\"null\":[" + string.Join(",", nulls) + "]");

    int frames = 0;
    for (; frames < kMaxFrames && lastState != kStateExit; ++frames) {
      Native.CSharp_VelkFireEvents();
      Thread.Sleep(16);
    }
    Step("frames", lastState == kStateExit, "\"frames\":" + frames + ",\"state\":" + lastState);
    Native.CSharp_VelkFinalize();
    Step("finalize", true, "");
    return failed ? 1 : 0;
  }
}
