// The built-in application context and the start-up exits of the context
// thread (run in child processes: they end the process).
#include "shell/context_thread.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

namespace quira::app::shell {
namespace {

TEST(AppContext, HoldsTheIdentityTheWindowAndThePermissions) {
  // The context is taken by value, so each test here checks a copy of its own and may change it.
  AppContext context = run::inner();
  EXPECT_EQ(context.config.product_name, "Velora");
  EXPECT_EQ(context.config.version, "0.3.17");
  EXPECT_EQ(context.config.identifier, "com.quira.desktop");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& main = context.main_window();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Velora");
  EXPECT_EQ(main.url, "/index.html");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.native_file_drop);
  EXPECT_FALSE(main.devtools);
  EXPECT_EQ(context.package.package_name, "velora-desktop");
  EXPECT_EQ(context.package.version.major, 0);
  EXPECT_EQ(context.package.version.minor, 3);
  EXPECT_EQ(context.package.version.patch, 17);
  // The default icon is raw RGBA without a header: 32 rows of 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(context.default_icon.size(), 4096u);
  EXPECT_EQ(context.permissions.granted.size(), 107u);
  EXPECT_TRUE(context.assets.find("/index.html"));
}

// The built-in updater settings name the manifest's path and no key, so the
// updater is off; only the test variant's overrides replace them.
TEST(AppContext, TheUpdaterIsOffUntilATestVariantNamesAKeyAndAnEndpoint) {
  // With no override applied, the built-in settings must hold exactly one endpoint, served over
  // https, and an empty key.
  AppContext built = run::inner();
  ASSERT_EQ(built.config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(built.config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(built.config.updater.endpoints[0].ends_with("/downloads/releases/latest.json"));
  EXPECT_TRUE(built.config.updater.public_key.empty());

  run::apply_update_overrides_from_environment(built);  // neither variable set: unchanged
  EXPECT_TRUE(built.config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(built.config.updater.public_key.empty());

  ASSERT_EQ(setenv("QUIRA_UPDATE_ENDPOINT", "http://127.0.0.1:9/downloads/releases/latest.json", 1), 0);
  ASSERT_EQ(setenv("QUIRA_UPDATE_PUBLIC_KEY", "a2V5", 1), 0);
  // A fresh context starts again from the built-in settings. The endpoint list must then hold the
  // override alone, which shows that the variable replaces the built-in address and is not
  // appended to it.
  AppContext test_variant = run::inner();
  run::apply_update_overrides_from_environment(test_variant);
  EXPECT_EQ(test_variant.config.updater.endpoints,
            std::vector<std::string_view>{"http://127.0.0.1:9/downloads/releases/latest.json"});
  EXPECT_EQ(test_variant.config.updater.public_key, "a2V5");
  // The variables belong to the whole process, so they are cleared before another test can apply
  // them to its own context.
  unsetenv("QUIRA_UPDATE_ENDPOINT");
  unsetenv("QUIRA_UPDATE_PUBLIC_KEY");
}

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  AppContext context = build_context_on_thread(kContextThreadStack, run::inner);
  // Eight mebibytes are 8 * 1024 * 1024 = 8388608 bytes. The size is pinned here because the
  // context is built on a thread with exactly this stack.
  EXPECT_EQ(kContextThreadStack, 8388608u);
  EXPECT_EQ(context.config.product_name, "Velora");
}

// Has the same shape as run::inner, so it can stand in as the builder. The exception's text must
// turn up at the end of the message on standard error.
AppContext failing_build() { throw std::runtime_error("no context today"); }

TEST(AppContextDeathTest, AFailingBuildEndsTheProcessWithStatus101) {
  EXPECT_EXIT(build_context_on_thread(kContextThreadStack, failing_build), ::testing::ExitedWithCode(101),
              "the built-in application context failed during its creation: no context today");
}

// The size is computed as a std::size_t because shifting a plain int by 50 bits is undefined. The
// builder itself is the working one, so the exit can come only from starting the thread.
TEST(AppContextDeathTest, AThreadThatCannotStartEndsTheProcessWithStatus101) {
  // No system maps a stack of a pebibyte.
  EXPECT_EXIT(build_context_on_thread(std::size_t{1} << 50, run::inner), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack");
}

}  // namespace
}  // namespace quira::app::shell
