@echo off
choice /c:yn Sure
if errorlevel 2 echo no
