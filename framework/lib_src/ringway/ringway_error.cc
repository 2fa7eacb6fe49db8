// The texts of the bus's result codes, kept in GBK as its callers read them.
#include <mutex>

#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/ringway/ringway_channel.h"

namespace {

// A code finds its text by position: the low 16 bits of the code less 1024 are the index here.
// Entries therefore stay in code order, and a new text goes at the end, since one put in between
// would shift the text of each code after it.
const char16_t* const kTexts[] = {
    u"没有错误",
    u"分配内存失败",
    u"获取ringway头部的元数据描述失败",
    u"初始化日志系统失败",
    u"解析通信地址十进制点分表示模板失败",
    u"点分十进制通信地址串不正确",
    u"向代理系统注册业务ID失败",
    u"通过shmget分配共享内存失败",
    u"通过shmat加载共享内存失败",
    u"生成共享内存的key值失败",
    u"通道共享内存校验失败",
    u"传递给接口的参数不对",
    u"Ringway系统还没有初始化",
    u"已分配ringway句柄数据已经达到设定的最大数目，不能在分配",
    u"ringway处理句柄无效",
    u"一个ringway处理句柄所管理的通道数已经到达上限",
    u"通过指定地址绑定不到任何通道",
    u"ringway句柄没有绑定任何通信通道",
    u"通道共享内存中记录的地址信息与GCIM中记录的地址信息不一致",
    u"与ringway句柄管理的任何通道的对端地址都不匹配",
    u"没有与指定源地址和目的地址匹配的通道",
    u"ringway头部打包失败",
    u"ringway头部打包信息长度超过了最大预定长度",
    u"ringway发送消息通道已满，不能再发送数据",
    u"ringway消息接收通道已空，没有任何消息可接收",
    u"通道中数据长度错误，只有丢弃此数据才能恢复正常",
    u"接收数据的缓冲区太小，不足以接收整个数据包",
    u"ringway消息头部解包失败",
    u"受最大转发路由跳点限制，不能继续转发",
    u"路由信息无效",
    u"GCIM的配置不正确",
    u"shmctl操作共享内存失败",
    u"管理的中转通道数已经到达最大数目限制",
    u"校验数据包头部失败",
    u"数据通道正在使用，不能删除此通道的共享内存",
    u"不支持的option",
    u"选项值不正确",
    u"ringway channel保存核心数据的头部结构指针为NULL",
    u"RingWay channel共享内存数据中记录的Magic匹配不上",
    u"Ringway 数据通道中的字节对齐设置不正确",
    u"RINGWAY  通道所需大小与共享内存实际大小不一致",
    u"RINGWAY 数据通道的大小与 指定配置的值不一致",
    u"RingWay 通道队列中的参数不正确",
    u"不应该使用特殊的RINGWAY地址",
    u"没有匹配的对端进程",
    u"没有更多的peer进程",
    u"接收地址的缓冲区太小，不足以接收所有的peer地址",
    u"路由共享内存校验失败",
    u"地址映射共享内存校验失败",
    u"一个ringway处理句柄所管理的绑定地址数已经到达上限",
    u"已经在普通模式下init成功，不能再调用ringway_automatic_init",
    u"已经在自动模式下init成功，不能再调用ringway_init/ringway_init_ex",
    u"连接ringwayd失败",
    u"获取ringwayd mgr的meta失败",
    u"qform操作失败",
    u"与ringwayd的交互失败",
    u"ringwayd返回出错信息",
    u"目标地址非法",
    u"所调用的函数不能在当前模式下使用",
    u"通道两端都匹配到路由",
    u"已经绑定过地址，不能再绑定",
    u"操作超时",
    u"zookeeper操作失败",
    u"地址已被其他进程绑定",
    u"接口只能在init之前调用",
    u"ringway未初始化为自动化模式",
    u"未注册消息处理回调函数",
    u"notify socket出错需要重置",
    u"获取ringwayd notify的meta失败",
    u"zookeeper鉴权失败",
};
constexpr int kCount = sizeof(kTexts) / sizeof(kTexts[0]);
// Also catches a comma lost between two literals, which would join them into one text and move the
// later ones up.
static_assert(kCount == 70);

const char16_t kUnknown[] = u"未知错误";

struct GbkTable {
  // The extra row, at index kCount, holds the text for codes that have none of their own.
  char texts[kCount + 1][160] = {};
};

const GbkTable& Table() {
  // Converted once, on the first call, even if several threads make it together. The table is not
  // freed, so the pointers handed out stay valid until the process ends.
  static const GbkTable* table = [] {
    auto* t = new GbkTable;
    for (int i = 0; i <= kCount; ++i) {
      const char16_t* text = i < kCount ? kTexts[i] : kUnknown;
      qform_wstring_to_text(text, qform_wstring_units(text, 200), t->texts[i],
                            sizeof(t->texts[i]));
    }
    return t;
  }();
  return *table;
}

}  // namespace

const char* ringway_error_string(int32_t code) {
  if (code >= 0) return Table().texts[0];
  // Low 16 bits of 1047 give n = 23, the queue-full text. -1 gives 65535 - 1024 = 64511, past the
  // table, and so the unknown-error text.
  int n = static_cast<int>(static_cast<uint32_t>(code) & 0xFFFF) - 1024;
  if (n >= 0 && n < kCount) return Table().texts[n];
  return Table().texts[kCount];
}
