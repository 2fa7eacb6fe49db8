// The named cross-process objects: mappings, mutexes and semaphores refuse an
// object that another user could have planted, and work across a fork.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/child_test_support.h"
#include "platform/file_mapping.h"
#include "platform/named_mutex.h"
#include "platform/named_semaphore.h"

namespace velk::platform {
namespace {

std::string UniqueName(const char* stem) {
  static int counter = 0;
  return std::string("velk_test_") + stem + "_" + std::to_string(getpid()) +
         "_" + std::to_string(++counter);
}

// A shared-memory object as another program might leave it: readable by
// everyone.
void PlantWideObject(const std::string& object_name, size_t size) {
  int fd = shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0644), 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
}

TEST(NamedObjectsTest, ObjectsWithAWiderModeAreRefused) {
  std::string name = UniqueName("wide");
  PlantWideObject("/" + name, 4096);
  FileMapping mapping;
  int error = 0;
  bool existed = false;
  EXPECT_FALSE(mapping.Create(name, 4096, &existed, &error));
  EXPECT_EQ(error, EACCES);
  EXPECT_FALSE(mapping.Open(name, false, &error));
  EXPECT_EQ(error, EACCES);
  FileMapping::Unlink(name);

  std::string mutex_name = UniqueName("wide_mutex");
  PlantWideObject("/" + mutex_name + ".mutex", 4096);
  NamedMutex mutex;
  EXPECT_FALSE(mutex.CreateOrOpen(mutex_name, &error));
  EXPECT_EQ(error, EACCES);
  EXPECT_FALSE(mutex.Lock());
  NamedMutex::Unlink(mutex_name);

  std::string semaphore_name = UniqueName("wide_sem");
  sem_t* planted =
      sem_open(("/" + semaphore_name).c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(planted, SEM_FAILED);
  chmod(("/dev/shm/sem." + semaphore_name).c_str(), 0666);
  NamedSemaphore semaphore;
  EXPECT_FALSE(semaphore.Open(semaphore_name, &error));
  EXPECT_EQ(error, EACCES);
  sem_close(planted);
  NamedSemaphore::Unlink(semaphore_name);
}

TEST(NamedObjectsTest, MappingViewsStayInsideTheObject) {
  std::string name = UniqueName("views");
  FileMapping mapping;
  bool existed = true;
  ASSERT_TRUE(mapping.Create(name, 3 * FileMapping::AllocationGranularity(),
                             &existed, nullptr));
  EXPECT_FALSE(existed);
  uint32_t page = FileMapping::AllocationGranularity();
  int error = 0;
  EXPECT_EQ(mapping.MapView(2 * page, page + 1, true, &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  void* last = mapping.MapView(2 * page, page, true, &error);
  ASSERT_NE(last, nullptr);
  static_cast<char*>(last)[page - 1] = 'z';
  FileMapping::UnmapView(last, page);
  FileMapping reader;
  ASSERT_TRUE(reader.Open(name, false, nullptr));
  EXPECT_EQ(reader.MapView(0, page, /*writable=*/true, &error), nullptr);
  void* whole = reader.MapView(0, 3 * page, false, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(static_cast<char*>(whole)[3 * page - 1], 'z');
  FileMapping::UnmapView(whole, 3 * page);
  mapping.Close();
  // The creator's close removes the name.
  EXPECT_FALSE(FileMapping().Open(name, false, &error));
}

// A child takes the mutex and dies holding it, its mapping still in place,
// as a crashing process does; its exit code.
int DieHoldingMutex(const std::string& name) {
  return RunInChild([&] {
    NamedMutex child;
    if (!child.CreateOrOpen(name, nullptr) || !child.Lock()) _exit(1);
    _exit(0);
    return 0;
  });
}

TEST(NamedObjectsTest, MutexOfADeadHolderIsRecoveredAsAcquired) {
  std::string name = UniqueName("robust");
  NamedMutex mutex;
  ASSERT_TRUE(mutex.CreateOrOpen(name, nullptr));
  EXPECT_EQ(DieHoldingMutex(name), 0);
  EXPECT_TRUE(mutex.TryLock());
  EXPECT_TRUE(mutex.TryLock());  // re-entrant for its holder
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_EQ(RunInChild([&] {
              NamedMutex child;
              if (!child.CreateOrOpen(name, nullptr) || !child.TryLock())
                return 1;
              child.Unlock();
              return 0;
            }),
            0);
}

TEST(NamedObjectsTest, TryLockTellsAMutexTakenOverFromADeadHolder) {
  std::string name = UniqueName("abandoned");
  NamedMutex mutex;
  ASSERT_TRUE(mutex.CreateOrOpen(name, nullptr));
  EXPECT_EQ(DieHoldingMutex(name), 0);
  bool abandoned = false;
  EXPECT_TRUE(mutex.TryLock(&abandoned));
  EXPECT_TRUE(abandoned);
  EXPECT_TRUE(mutex.TryLock(&abandoned));  // now held in the regular way
  EXPECT_FALSE(abandoned);
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(mutex.Unlock());
}

TEST(NamedObjectsTest, SemaphorePostedByAnotherProcessIsSeen) {
  std::string name = UniqueName("sem");
  NamedSemaphore semaphore;
  ASSERT_TRUE(semaphore.Create(name, 0, nullptr));
  EXPECT_FALSE(semaphore.Wait(10));
  EXPECT_EQ(RunInChild([&] {
              NamedSemaphore child;
              return child.Open(name, nullptr) && child.Post() ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(semaphore.Wait(1000));
  EXPECT_FALSE(semaphore.Wait(0));
  NamedSemaphore::Unlink(name);
  NamedSemaphore missing;
  EXPECT_FALSE(missing.Open(name, nullptr));
}

// The users of a name share one semaphore; it goes with the last of them,
// in whichever process, and one that died holding it keeps nothing.
TEST(NamedObjectsTest, SemaphoreNameGoesWithItsLastUser) {
  std::string name = UniqueName("users");
  auto name_exists = [&] { return NamedSemaphore().Open(name, nullptr); };
  NamedSemaphore first, second;
  ASSERT_TRUE(first.CreateAsUser(name, 0, nullptr));
  ASSERT_TRUE(second.CreateAsUser(name, 0, nullptr));
  // A poster is no user: its close leaves the name.
  EXPECT_EQ(RunInChild([&] {
              NamedSemaphore poster;
              return poster.Open(name, nullptr) && poster.Post() ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(second.Wait(1000));
  EXPECT_EQ(RunInChild([&] {
              NamedSemaphore user;
              if (!user.CreateAsUser(name, 0, nullptr)) return 1;
              _exit(0);  // dies holding it
              return 0;
            }),
            0);
  first.Close();
  EXPECT_TRUE(name_exists());
  EXPECT_EQ(RunInChild([&] {
              NamedSemaphore user;
              if (!user.CreateAsUser(name, 0, nullptr)) return 1;
              user.Close();
              return 0;
            }),
            0);
  EXPECT_TRUE(name_exists()) << "removed while a user still had it";
  second.Close();
  EXPECT_FALSE(name_exists());

  // Left by a last user that died: the next last user removes it.
  EXPECT_EQ(RunInChild([&] {
              NamedSemaphore user;
              if (!user.CreateAsUser(name, 0, nullptr)) return 1;
              _exit(0);
              return 0;
            }),
            0);
  EXPECT_TRUE(name_exists());
  NamedSemaphore later;
  ASSERT_TRUE(later.CreateAsUser(name, 0, nullptr));
  later.Close();
  EXPECT_FALSE(name_exists());
}

}  // namespace
}  // namespace velk::platform
