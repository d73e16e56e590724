quelt_test(links_tests
  SOURCES LinkifyTests.cpp PageMetaTests.cpp LinkTitleTests.cpp LicenceTextTests.cpp
          LinksCommandTests.cpp
  LIBS QueltShared)
add_dependencies(links_tests quelt)
