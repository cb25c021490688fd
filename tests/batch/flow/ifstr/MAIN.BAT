@echo off
set V=abc
if %V%==abc echo 1 yes>OUT.TXT
if %V%==ABC echo 2 no>>OUT.TXT
if not %V%==xyz echo 3 yes>>OUT.TXT
if "%V%"=="abc" echo 4 yes>>OUT.TXT
if "%1"=="" echo 5 yes>>OUT.TXT
if x%NOPE%==x echo 6 yes>>OUT.TXT
IF NOT "%V%"=="abc" echo 7 no>>OUT.TXT
