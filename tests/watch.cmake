# The notifications of phone-link apps read off the session bus: on the private bus every
# test program gets.
quelt_test(notification_watch_tests SOURCES NotificationWatchTests.cpp LIBS quelt_desktop)
