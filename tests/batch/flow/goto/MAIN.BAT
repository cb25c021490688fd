@echo off
echo start>OUT.TXT
goto forward
echo skipped>>OUT.TXT
:back
echo back>>OUT.TXT
goto :END
:FORWARD
echo forward>>OUT.TXT
GOTO Back
:end
echo end>>OUT.TXT
