@echo off
echo start>OUT.TXT
if %1==fast echo fast>>OUT.TXT
if not %1==fast echo slow>>OUT.TXT
if %NOPE%==x echo x>>OUT.TXT
if not %NOPE%==x echo not x>>OUT.TXT
if "%1"=="" echo quoted>>OUT.TXT
echo end>>OUT.TXT
