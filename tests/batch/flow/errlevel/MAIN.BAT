@echo off
if errorlevel 0 echo 1 yes>OUT.TXT
if errorlevel 1 echo 2 no>>OUT.TXT
if not errorlevel 1 echo 3 yes>>OUT.TXT
IF NOT ERRORLEVEL 0 echo 4 no>>OUT.TXT
